#pragma once

#include "vek/MutexUtil.h"

namespace vek {

// Holds `pMutex` locked for its own lifetime. `pMutex` must outlive it.
class SCOPED_CAPABILITY CMutexLockUtil {
 public:
  explicit CMutexLockUtil(CMutexUtil* pMutex) ACQUIRE(pMutex) : m_pMutex(pMutex) {
    m_pMutex->lock();
  }
  ~CMutexLockUtil() RELEASE() { m_pMutex->unlock(); }

  CMutexLockUtil(const CMutexLockUtil&) = delete;
  CMutexLockUtil& operator=(const CMutexLockUtil&) = delete;

 private:
  CMutexUtil* m_pMutex;
};

}  // namespace vek
