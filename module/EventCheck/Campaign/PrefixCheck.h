#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "EventCheck/Campaign/CampaignKey.h"
#include "EventCheck/Campaign/CampaignWarning.h"
#include "EventCheck/Campaign/CompactKeyTable.h"

// SSHCRACKNET: the failures of one IPv4 /24 or IPv6 /64 together, counted
// like one address's for SSHCRACK (at 1, 6, 12, 100, 500 and every multiple
// of 500), warned about at those counts once at least two of its addresses
// have failed. A prefix's record lives while its addresses fail and is
// forgotten when they have been quiet for the cleaning window. At most
// `nMaxPrefixes` records: beyond them the quietest go.
//
// Not thread-safe: the owner locks.
class CPrefixCheck {
 public:
  explicit CPrefixCheck(size_t nMaxPrefixes) : m_nMaxPrefixes(nMaxPrefixes) {}
  CPrefixCheck(const CPrefixCheck&) = delete;
  CPrefixCheck& operator=(const CPrefixCheck&) = delete;

  // Counts `nAttempts` failures of the address (keys as campaign::PrefixKey
  // and AddressKey give them) at `tNow`; appends a warning for each
  // reporting count passed.
  void OnFailure(const campaign::stNetAddress& address, uint64_t nPrefixKey, uint64_t nAddressKey,
                 long nAttempts, uint32_t tNow, std::vector<stCampaignWarning>& vecWarnings);
  // Forgets the prefixes quiet since before `tOldest`; returns how many.
  size_t Clean(uint32_t tOldest);

  size_t Size() const { return m_prefixes.Size(); }
  uint64_t Evicted() const { return m_nEvicted; }
  size_t MemoryBytes() const { return m_prefixes.MemoryBytes(); }

 private:
  struct stPrefix {
    uint32_t nCount = 0;
    uint32_t tLast = 0;
    uint32_t nFirstAddress = 0;  // a tag of the first address that failed
    uint32_t bSeveral = 0;       // another address failed too
  };

  const size_t m_nMaxPrefixes;
  CCompactKeyTable<stPrefix> m_prefixes;
  uint64_t m_nEvicted = 0;
};
