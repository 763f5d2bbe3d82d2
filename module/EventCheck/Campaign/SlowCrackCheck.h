#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "EventCheck/Campaign/CampaignWarning.h"
#include "EventCheck/Campaign/CompactKeyTable.h"

// SSHSLOWCRACK: an address whose failures reach 12 over the last 7 days
// while its count within the cleaning window (SSHCRACK's) never reached 6
// in that time: an attacker slow enough that each of its runs is forgotten
// before it counts. Warned once when the 7 days hold 12, again only after
// they have held fewer.
//
// One record of 16 bytes per address: the failures of each of the last 7
// days (saturating at 15) and the last day the address counted 6 within
// the cleaning window. A record goes when its address logs in (as SSHCRACK's
// does) and when it has been quiet for 7 days. At most `nMaxAddresses`
// records: beyond them those seen longest ago, with the fewest failures,
// go first.
//
// Not thread-safe: the owner locks.
class CSlowCrackCheck {
 public:
  explicit CSlowCrackCheck(size_t nMaxAddresses) : m_nMaxAddresses(nMaxAddresses) {}
  CSlowCrackCheck(const CSlowCrackCheck&) = delete;
  CSlowCrackCheck& operator=(const CSlowCrackCheck&) = delete;

  // Counts `nAttempts` failures of the address (its key as
  // campaign::AddressKey gives it) at `tNow`; `nWindowCount` is the
  // address's count within the cleaning window after them. Appends the
  // warning when it is due.
  void OnFailure(uint64_t nAddressKey, const std::string& strAddress, const std::string& strUser,
                 long nAttempts, long nWindowCount, uint32_t tNow,
                 std::vector<stCampaignWarning>& vecWarnings);
  // The address logged in: its record goes.
  void OnSuccess(uint64_t nAddressKey) { m_addresses.Erase(nAddressKey); }
  // Forgets the addresses quiet for 7 days at `tNow`; returns how many.
  size_t Clean(uint32_t tNow);

  // The records as (address key, record) pairs, for a saved state, and back:
  // a record is taken while fewer than the bound are held and its key is
  // not 0. The record's bits are those the check keeps (see below), so a
  // restart goes on with the days it had.
  void Export(std::vector<std::pair<uint64_t, uint64_t>>& vecRecords) const;
  void Import(const std::vector<std::pair<uint64_t, uint64_t>>& vecRecords);

  size_t Size() const { return m_addresses.Size(); }
  uint64_t Evicted() const { return m_nEvicted; }
  size_t MemoryBytes() const { return m_addresses.MemoryBytes(); }

  static constexpr int kDays = 7;
  static constexpr long kSlowCount = 12;  // failures over kDays that warn
  static constexpr long kFastCount = 6;   // within the cleaning window: SSHCRACK's business

 private:
  void Evict(uint64_t nKeep, uint32_t nToday);

  const size_t m_nMaxAddresses;
  // Bits 0-15 the newest day (days since the epoch), 16-43 the failures of
  // it and the 6 days before (4 bits each, newest first), 44-59 the last day
  // the address was fast (0: never), 60 warned.
  CCompactKeyTable<uint64_t> m_addresses;
  uint64_t m_nEvicted = 0;
};
