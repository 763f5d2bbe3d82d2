#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "EventCheck/Campaign/CampaignWarning.h"

// What no single address's count shows: the campaign checks over every
// counted failure, per host of origin (the syslog host field, the journal's
// _HOSTNAME) but for SSHFLEET, which is about hosts:
//   SSHCRACKNET   the failures of one IPv4 /24 or IPv6 /64 (CPrefixCheck)
//   SSHSPRAY      one user name failed from many addresses (CSprayCheck)
//   SSHCAMPAIGN   the host's hourly failures far above its baseline
//                 (CCampaignRateCheck)
//   SSHSLOWCRACK  12 failures over 7 days, never 6 within the cleaning
//                 window (CSlowCrackCheck)
//   SSHFLEET      one address failing on several hosts (CFleetCheck)
// Failures are those of existing and invalid users alike. The attempt
// pipeline feeds it every counted failure and success, when the
// crack_campaign_check switch is on; it returns the warnings, which the
// pipeline sends. Time is wall time in seconds, as the per-address counts
// keep it. Every record kind is bounded (k*Max* below), so that the whole
// detector with its checks stays under 256 MiB: a million addresses on one
// host take about 27 MiB, a flood that fills every bound about 35 MiB.
//
// The checks' records are made at the first failure and freed by Clear.
//
// Threads: any thread may call any member; one lock guards every check and
// is held only while they count.
class CCampaignDetector {
 public:
  CCampaignDetector();
  ~CCampaignDetector();
  CCampaignDetector(const CCampaignDetector&) = delete;
  CCampaignDetector& operator=(const CCampaignDetector&) = delete;

  // One counted failure: `nAttempts` attempts of the user from the address
  // (as the line gave it) on the host (empty when hosts are not told
  // apart), `nWindowCount` the address's count within the cleaning window
  // after them, at wall time `tNow`.
  struct stFailure {
    const std::string& strAddress;
    const std::string& strUser;
    const std::string& strHost;
    long nAttempts;
    long nWindowCount;
    time_t tNow;
  };
  // Checks the failure; appends the warnings due. An address no validator
  // of sshd's forms would take is not checked.
  void OnFailure(const stFailure& failure, std::vector<stCampaignWarning>& vecWarnings)
      EXCLUDES(m_lock);
  // A successful login from the address on the host: its slow record goes.
  void OnSuccess(const std::string& strAddress, const std::string& strHost) EXCLUDES(m_lock);
  // Forgets what has been quiet for the cleaning window (7 days for the
  // slow records) at `tNow`. Says at level 2 how many records went to keep
  // the bounds since the last call, when any did.
  void CleanRecordCache(time_t tNow) EXCLUDES(m_lock);
  // Forgets everything (the checks were switched off).
  void Clear() EXCLUDES(m_lock);

  // The SSHSLOWCRACK records, whose days a restart must not forget, for a
  // saved state (see CSlowCrackCheck::Export), and back. The other checks
  // look at hours at most and start afresh.
  void ExportSlow(std::vector<std::pair<uint64_t, uint64_t>>& vecRecords) EXCLUDES(m_lock);
  void ImportSlow(const std::vector<std::pair<uint64_t, uint64_t>>& vecRecords) EXCLUDES(m_lock);

  // What the checks hold.
  struct stSizes {
    size_t nPrefixes = 0;
    size_t nSprayUsers = 0;
    size_t nSprayPairs = 0;
    size_t nHosts = 0;
    size_t nSlowAddresses = 0;
    size_t nFleetAddresses = 0;
    size_t nFleetPairs = 0;
    size_t nMemoryBytes = 0;  // of their tables
  };
  stSizes GetSizes() EXCLUDES(m_lock);

  static constexpr size_t kMaxPrefixes = 1 << 18;
  static constexpr size_t kMaxSprayPairs = 1 << 18;
  static constexpr uint32_t kMaxSprayPerUser = 1 << 17;
  static constexpr size_t kMaxHosts = 4096;
  static constexpr size_t kMaxSlowAddresses = 1 << 18;
  static constexpr size_t kMaxFleetPairs = 1 << 18;
  static constexpr uint32_t kMaxFleetPerAddress = 1 << 10;
  // The cleaning window of the per-address counts (6 hours).
  static constexpr time_t kCleaningWindow = 21600;

 private:
  struct stChecks;

  vek::CMutexUtil m_lock;
  std::unique_ptr<stChecks> m_pChecks GUARDED_BY(m_lock);  // null until the first failure
  uint64_t m_nEvictedSaid GUARDED_BY(m_lock) = 0;          // evictions said so far
};
