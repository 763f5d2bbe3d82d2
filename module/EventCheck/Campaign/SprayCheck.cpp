/*
 * Warns when the distinct addresses failing for one user name reach the next level.
 */
#include "EventCheck/Campaign/SprayCheck.h"

uint32_t CSprayCheck::NextLevel(uint32_t nCount) {
  uint64_t nLevel = 10;
  // The factors 5 and 2 alternate: for 60 the level goes 10, 50, 100. In 64 bits the last step
  // cannot wrap before the cap below.
  for (bool bTimesFive = true; nLevel <= nCount; bTimesFive = !bTimesFive) {
    nLevel *= bTimesFive ? 5 : 2;
  }
  return nLevel > 0xffffffffull ? 0xffffffffu : static_cast<uint32_t>(nLevel);
}

void CSprayCheck::OnFailure(uint64_t nUserKey, uint64_t nAddressKey, const std::string& strUser,
                            uint32_t tNow, std::vector<stCampaignWarning>& vecWarnings) {
  CDistinctCounter::stGroup& user = m_counter.See(nUserKey, nAddressKey, tNow);
  if (user.nDistinct >= NextLevel(user.nReported)) {
    user.nReported = user.nDistinct;
    vecWarnings.push_back({"SSHSPRAY", "N/A", strUser, static_cast<long>(user.nDistinct)});
  }
}
