#pragma once

#include <mutex>

#include "vek/MutexUtil.h"

namespace vek {

// Holds `pMutex` locked for its own lifetime, like CMutexLockUtil, and lends
// it to a std::condition_variable: a wait on ForWait() releases the mutex
// while it blocks and holds it again when it returns, so to the lock
// analysis the mutex stays held throughout. A wait's predicate runs apart
// from the analysis; write the wait as a loop over the condition instead
// (while (!bDone) cv.wait(lock.ForWait());) so the members it reads are
// checked. Unlock and Lock release the mutex for a stretch of the scope.
// `pMutex` must outlive it.
class SCOPED_CAPABILITY CMutexWaitLock {
 public:
  explicit CMutexWaitLock(CMutexUtil* pMutex) ACQUIRE(pMutex) : m_lock(pMutex->m_mutex) {}
  ~CMutexWaitLock() RELEASE() {}

  CMutexWaitLock(const CMutexWaitLock&) = delete;
  CMutexWaitLock& operator=(const CMutexWaitLock&) = delete;

  void Unlock() RELEASE() { m_lock.unlock(); }
  void Lock() ACQUIRE() { m_lock.lock(); }

  // The lock for std::condition_variable::wait and wait_until.
  std::unique_lock<std::mutex>& ForWait() { return m_lock; }

 private:
  std::unique_lock<std::mutex> m_lock;
};

}  // namespace vek
