#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "EventCheck/Campaign/CampaignWarning.h"

// SSHCAMPAIGN: a host's failures within the last hour far above what the
// host usually sees. Per host, a sliding hour of one-minute counts and a
// baseline: the mean count of the clock hours outside a campaign, of all of
// them in the first day, then each new hour weighing 1/24 (so about the last
// day counts). A campaign starts when
// the hour holds at least kMinFailures failures from at least kMinAddresses
// distinct addresses and kFactor times the baseline; it is warned about
// then with the hour's failures, again each time the hour holds twice the
// last count warned, and ends when the hour falls under half of what
// started it. A campaign's hours do not move the baseline.
//
// About 1.2 KiB per host, at most `nMaxHosts` hosts (beyond them the
// quietest go). Not thread-safe: the owner locks.
class CCampaignRateCheck {
 public:
  explicit CCampaignRateCheck(size_t nMaxHosts) : m_nMaxHosts(nMaxHosts) {}
  CCampaignRateCheck(const CCampaignRateCheck&) = delete;
  CCampaignRateCheck& operator=(const CCampaignRateCheck&) = delete;

  // Counts `nAttempts` failures from the address (its key) on the host
  // (its key, 0 when hosts are not told apart) at `tNow`; appends the
  // warning when one is due.
  void OnFailure(uint64_t nHostKey, uint64_t nAddressKey, long nAttempts, uint32_t tNow,
                 std::vector<stCampaignWarning>& vecWarnings);
  // Forgets the hosts quiet since before `tOldest`.
  size_t Clean(uint32_t tOldest);

  size_t Size() const { return m_mapHosts.size(); }
  size_t MemoryBytes() const;

  static constexpr long kMinFailures = 500;
  static constexpr int kMinAddresses = 100;
  static constexpr long kFactor = 4;
  static constexpr int kMinutes = 60;

 private:
  struct stHost {
    uint32_t arrMinutes[kMinutes] = {};  // failures of each minute, by minute % kMinutes
    uint32_t nMinute = 0;                // the newest minute counted (minutes since the epoch)
    uint64_t nHour = 0;                  // the failures of the last kMinutes minutes
    // The kMinAddresses addresses that failed last, each with its minute.
    uint32_t arrAddresses[kMinAddresses] = {};
    uint32_t arrAddressMinutes[kMinAddresses] = {};
    double dBaseline = 0;      // failures an hour outside a campaign
    uint32_t nBaseHours = 0;   // the hours in it, up to 24
    uint32_t nBaseHour = 0;    // the last hour (hours since the epoch) taken into the baseline
    uint64_t nReported = 0;    // the count last warned about in the campaign; 0: none runs
    uint64_t nStartedAt = 0;   // the threshold the campaign started above
  };

  // Moves the host's hour to `nMinute`, folding the hours passed into the
  // baseline.
  static void Advance(stHost& host, uint32_t nMinute);
  static int DistinctAddresses(const stHost& host, uint32_t nMinute);
  static void SeeAddress(stHost& host, uint32_t nTag, uint32_t nMinute);

  const size_t m_nMaxHosts;
  // Hosts by key: few, and large.
  std::unordered_map<uint64_t, std::unique_ptr<stHost>> m_mapHosts;
};
