#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "EventCheck/Campaign/CampaignWarning.h"
#include "EventCheck/Campaign/DistinctCounter.h"

// SSHSPRAY: one user name failed from many distinct addresses within the
// cleaning window (an address counts until it has not failed for the user
// for that long, as the cleaning runs): warned about with the number of
// addresses at 10, 50, 100, 500, 1000, 5000 and so on, each level once while
// the user's record lives (until none of its addresses is left).
//
// Not thread-safe: the owner locks.
class CSprayCheck {
 public:
  CSprayCheck(size_t nMaxPairs, uint32_t nMaxPerUser) : m_counter(nMaxPairs, nMaxPerUser) {}
  CSprayCheck(const CSprayCheck&) = delete;
  CSprayCheck& operator=(const CSprayCheck&) = delete;

  // One failure of the user (its key on its host, see campaign::PairKey)
  // from the address (its key without the host) at `tNow`.
  void OnFailure(uint64_t nUserKey, uint64_t nAddressKey, const std::string& strUser,
                 uint32_t tNow, std::vector<stCampaignWarning>& vecWarnings);
  size_t Clean(uint32_t tOldest) { return m_counter.Clean(tOldest); }

  const CDistinctCounter& Counter() const { return m_counter; }

  // The counts that warn: 10, 50, 100, 500, 1000, ... The smallest above
  // `nCount`.
  static uint32_t NextLevel(uint32_t nCount);

 private:
  CDistinctCounter m_counter;
};
