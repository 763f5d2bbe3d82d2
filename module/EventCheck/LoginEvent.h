#pragma once

#include <ctime>
#include <string>

// The attempts counted for one source address: a failed-login record or an
// invalid-user record of CLoginAttemptCounter, as it is walked and taken
// back (for a saved state). The counter keeps its records in a compact form
// of its own (see CAddressRecordMap); this is a plain copyable value.
class CLoginEvent {
 public:
  virtual ~CLoginEvent() = default;

  long m_nCount = 0;       // attempts counted; 1 when created by an attempt
  long m_nTotal = 0;       // counted together with m_nCount, so always equal to it
  time_t m_tLastTime = 0;  // wall time of the last (failed) or first (invalid) attempt
  std::string m_strUser;   // user of the latest attempt
};
