#pragma once

#include <ctime>
#include <string>

// The attempts counted for one source address: a failed-login record or an
// invalid-user record of CLoginAttemptCounter. Held by value in the map of
// its kind and guarded by that map's lock.
class CLoginEvent {
 public:
  virtual ~CLoginEvent() = default;

  long m_nCount = 0;       // attempts counted; 1 when created by an attempt
  long m_nTotal = 0;       // counted together with m_nCount
  time_t m_tLastTime = 0;  // wall time of the last (failed) or first (invalid) attempt
  std::string m_strUser;   // user of the latest attempt
};
