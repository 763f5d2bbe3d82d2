#pragma once

#include <mutex>

#include "vek/ThreadAnnotations.h"

namespace vek {

// A plain, non-recursive mutex.
class CAPABILITY("mutex") CMutexUtil {
 public:
  CMutexUtil() = default;
  CMutexUtil(const CMutexUtil&) = delete;
  CMutexUtil& operator=(const CMutexUtil&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  bool tryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

 private:
  std::mutex m_mutex;
};

}  // namespace vek
