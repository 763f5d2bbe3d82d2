/*
 * Counts the distinct hosts each address fails on and warns when the number reaches the next
 * level. With one host seen, failures only fill a ring. The first failure from a second host
 * replays it into the counter, which then takes each failure directly.
 */
#include "EventCheck/Campaign/FleetCheck.h"

#include "EventCheck/Campaign/SprayCheck.h"

uint32_t CFleetCheck::NextLevel(uint32_t nCount) {
  // Above 3 the ladder is CSprayCheck's: 2 gives 3, 3 gives 10.
  return nCount < 3 ? 3 : CSprayCheck::NextLevel(nCount);
}

void CFleetCheck::OnFailure(uint64_t nAddressKey, uint64_t nHostKey, const std::string& strAddress,
                            const std::string& strUser, uint32_t tNow,
                            std::vector<stCampaignWarning>& vecWarnings) {
  if (!m_bSeveralHosts) {
    if (m_nFirstHost == 0) m_nFirstHost = nHostKey;
    if (nHostKey == m_nFirstHost) {
      if (m_vecEarly.size() < kEarlyAddresses) {
        m_vecEarly.emplace_back(nAddressKey, tNow);
      } else {
        m_vecEarly[m_nEarlyNext] = {nAddressKey, tNow};
        m_nEarlyNext = (m_nEarlyNext + 1) % kEarlyAddresses;
      }
      return;
    }
    // The second host: the first one's last addresses count from now on.
    m_bSeveralHosts = true;
    for (const std::pair<uint64_t, uint32_t>& early : m_vecEarly) {
      CDistinctCounter::stGroup& address = m_counter.See(early.first, m_nFirstHost, early.second);
      // The replay raises no warning; levels count on from here.
      address.nReported = address.nDistinct;
    }
    // Swapping frees the storage, which clear() would keep.
    std::vector<std::pair<uint64_t, uint32_t>>().swap(m_vecEarly);
  }
  CDistinctCounter::stGroup& address = m_counter.See(nAddressKey, nHostKey, tNow);
  if (address.nDistinct >= NextLevel(address.nReported)) {
    address.nReported = address.nDistinct;
    vecWarnings.push_back({"SSHFLEET", strAddress, strUser, static_cast<long>(address.nDistinct)});
  }
}
