#pragma once

#include <cstdint>
#include <string>

// One merged entry of the reporting singleton's two merge maps. The fields
// that identify the entry live in its CLoginKey; this record keeps the rest.
// A plain copyable value; the maps own their records and guard them with
// their own locks.
//
// In the login map (merged "SSHLOGIN" events) only m_nCount, m_strPid (of
// the latest event) and m_strTime (of the first event) are used. In the raw
// login map (merged failed attempts) every field holds the value of the first
// attempt, except m_nCount, the sum of the attempts' counts.
struct stLoginInfo {
  int m_nCount = 0;
  std::string m_strPid;
  std::string m_strTime;
  std::string m_strSrcPort;
  std::string m_strPortList;
  std::string m_strFingerprint;
  bool m_bSuccess = false;
  bool m_bInvalidUser = false;

  // Adds `nAdd` to m_nCount, staying at the bounds of the 32-bit signed range
  // instead of wrapping: counts come from log lines, which may name any
  // number of repeats.
  void AddCount(int nAdd) {
    int64_t nSum = static_cast<int64_t>(m_nCount) + nAdd;
    if (nSum > INT32_MAX) nSum = INT32_MAX;
    if (nSum < INT32_MIN) nSum = INT32_MIN;
    m_nCount = static_cast<int>(nSum);
  }
};
