#pragma once

#include <mutex>

namespace vek {

// A plain, non-recursive mutex.
class CMutexUtil {
 public:
  CMutexUtil() = default;
  CMutexUtil(const CMutexUtil&) = delete;
  CMutexUtil& operator=(const CMutexUtil&) = delete;

  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool tryLock() { return m_mutex.try_lock(); }

 private:
  std::mutex m_mutex;
};

}  // namespace vek
