#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "EventCheck/Campaign/CampaignWarning.h"
#include "EventCheck/Campaign/DistinctCounter.h"

// SSHFLEET, for a collector's logs: one address failing on several hosts
// within the cleaning window: warned about with the number of hosts at 3,
// 10, 50, 100, 500 and so on. Until a second host has been seen only the
// last kEarlyAddresses addresses of the first are kept (32 KiB), so a single
// host pays for little more; they count as its when the second comes.
//
// Not thread-safe: the owner locks.
class CFleetCheck {
 public:
  CFleetCheck(size_t nMaxPairs, uint32_t nMaxPerAddress) : m_counter(nMaxPairs, nMaxPerAddress) {}
  CFleetCheck(const CFleetCheck&) = delete;
  CFleetCheck& operator=(const CFleetCheck&) = delete;

  // One failure of the address (its key without the host) on the host (its
  // key) at `tNow`.
  void OnFailure(uint64_t nAddressKey, uint64_t nHostKey, const std::string& strAddress,
                 const std::string& strUser, uint32_t tNow,
                 std::vector<stCampaignWarning>& vecWarnings);
  size_t Clean(uint32_t tOldest) { return m_counter.Clean(tOldest); }

  const CDistinctCounter& Counter() const { return m_counter; }

  // The counts that warn: 3, then 10, 50, 100, 500, ...
  static uint32_t NextLevel(uint32_t nCount);

  static constexpr size_t kEarlyAddresses = 2048;

 private:
  CDistinctCounter m_counter;
  // Until a second host comes: the one host seen, and its last addresses
  // with when they failed, oldest overwritten first.
  uint64_t m_nFirstHost = 0;
  std::vector<std::pair<uint64_t, uint32_t>> m_vecEarly;
  size_t m_nEarlyNext = 0;
  bool m_bSeveralHosts = false;
};
