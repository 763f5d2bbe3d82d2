#pragma once

#include <mutex>

#include "vek/ThreadAnnotations.h"

namespace vek {

class CMutexWaitLock;

// A plain, non-recursive mutex. Held with CMutexLockUtil, or with
// CMutexWaitLock where a condition variable waits on it.
class CAPABILITY("mutex") CMutexUtil {
 public:
  CMutexUtil() = default;
  CMutexUtil(const CMutexUtil&) = delete;
  CMutexUtil& operator=(const CMutexUtil&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  bool tryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

 private:
  friend class CMutexWaitLock;

  std::mutex m_mutex;
};

}  // namespace vek
