/*
 * Feeds each failed login to five checks that look for patterns across addresses, users and hosts.
 * OnFailure reduces the address, user and host to 64-bit keys, then passes them to the checks in
 * turn under m_lock, each being given the caller's warning list. OnSuccess concerns the slow check
 * alone, whose records can also be exported and imported. The checks are created by the first
 * failure or non-empty import, and CleanRecordCache ages their records and logs evictions.
 */
#include "EventCheck/Campaign/CampaignDetector.h"

#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "EventCheck/Campaign/CampaignKey.h"
#include "EventCheck/Campaign/CampaignRateCheck.h"
#include "EventCheck/Campaign/FleetCheck.h"
#include "EventCheck/Campaign/PrefixCheck.h"
#include "EventCheck/Campaign/SlowCrackCheck.h"
#include "EventCheck/Campaign/SprayCheck.h"

namespace {

const char kLogSource[] = "EventCheck/CampaignDetector";
// What the text keys name.
const uint64_t kHostSeed = 1;
// Different seeds keep a host and a user of the same name from sharing a key.
const uint64_t kUserSeed = 2;

uint32_t Seconds(time_t tNow) { return tNow <= 0 ? 0 : static_cast<uint32_t>(tNow); }

// Stops at 0 instead of wrapping: a time of 100 less a span of 600 gives 0.
uint32_t Before(time_t tNow, time_t tSpan) { return tNow <= tSpan ? 0 : Seconds(tNow - tSpan); }

}  // namespace

// The checks and their bounds, built together on first use and dropped together by Clear.
struct CCampaignDetector::stChecks {
  CPrefixCheck prefix{kMaxPrefixes};
  CSprayCheck spray{kMaxSprayPairs, kMaxSprayPerUser};
  CCampaignRateCheck rate{kMaxHosts};
  CSlowCrackCheck slow{kMaxSlowAddresses};
  CFleetCheck fleet{kMaxFleetPairs, kMaxFleetPerAddress};

  uint64_t Evicted() const {
    return prefix.Evicted() + spray.Counter().EvictedGroups() + slow.Evicted() +
           fleet.Counter().EvictedGroups();
  }
};

CCampaignDetector::CCampaignDetector() = default;

// Defined here, where stChecks is a complete type, because destroying m_pChecks deletes it.
CCampaignDetector::~CCampaignDetector() = default;

void CCampaignDetector::OnFailure(const stFailure& failure,
                                  std::vector<stCampaignWarning>& vecWarnings) {
  campaign::stNetAddress address;
  // An address that does not parse reaches none of the checks.
  if (!campaign::ParseAddress(failure.strAddress, address)) return;
  const uint64_t nHostKey =
      failure.strHost.empty() ? 0 : campaign::TextKey(failure.strHost, kHostSeed);
  // This key leaves the host out, so one address counts as the same source on every host; the slow
  // check gets the per-host key below. Without a host the two are equal.
  const uint64_t nAddress = campaign::AddressKey(address, 0);
  const uint64_t nAddressOnHost =
      nHostKey == 0 ? nAddress : campaign::AddressKey(address, nHostKey);
  const uint64_t nUserOnHost =
      campaign::PairKey(campaign::TextKey(failure.strUser, kUserSeed), nHostKey);
  const uint32_t tNow = Seconds(failure.tNow);
  // The keys are worked out before the lock is taken, which keeps the locked part to the checks
  // themselves.
  vek::CMutexLockUtil guard(&m_lock);
  if (!m_pChecks) m_pChecks.reset(new stChecks());
  stChecks& checks = *m_pChecks;
  checks.prefix.OnFailure(address, campaign::PrefixKey(address, nHostKey), nAddress,
                          failure.nAttempts, tNow, vecWarnings);
  checks.spray.OnFailure(nUserOnHost, nAddress, failure.strUser, tNow, vecWarnings);
  checks.rate.OnFailure(nHostKey, nAddress, failure.nAttempts, tNow, vecWarnings);
  checks.slow.OnFailure(nAddressOnHost, failure.strAddress, failure.strUser, failure.nAttempts,
                        failure.nWindowCount, tNow, vecWarnings);
  checks.fleet.OnFailure(nAddress, nHostKey, failure.strAddress, failure.strUser, tNow,
                         vecWarnings);
}

void CCampaignDetector::ExportSlow(std::vector<std::pair<uint64_t, uint64_t>>& vecRecords) {
  vek::CMutexLockUtil guard(&m_lock);
  if (m_pChecks) m_pChecks->slow.Export(vecRecords);
}

void CCampaignDetector::ImportSlow(const std::vector<std::pair<uint64_t, uint64_t>>& vecRecords) {
  if (vecRecords.empty()) return;
  vek::CMutexLockUtil guard(&m_lock);
  if (!m_pChecks) m_pChecks.reset(new stChecks());
  m_pChecks->slow.Import(vecRecords);
}

void CCampaignDetector::OnSuccess(const std::string& strAddress, const std::string& strHost) {
  campaign::stNetAddress address;
  if (!campaign::ParseAddress(strAddress, address)) return;
  const uint64_t nHostKey = strHost.empty() ? 0 : campaign::TextKey(strHost, kHostSeed);
  vek::CMutexLockUtil guard(&m_lock);
  // The key must be built as OnFailure builds nAddressOnHost, or the success would not match the
  // failures of that address on that host. With no checks yet there is nothing to update.
  if (m_pChecks) m_pChecks->slow.OnSuccess(campaign::AddressKey(address, nHostKey));
}

void CCampaignDetector::CleanRecordCache(time_t tNow) {
  uint64_t nEvicted = 0;
  {
    vek::CMutexLockUtil guard(&m_lock);
    if (!m_pChecks) return;
    stChecks& checks = *m_pChecks;
    const uint32_t tOldest = Before(tNow, kCleaningWindow);
    checks.prefix.Clean(tOldest);
    checks.spray.Clean(tOldest);
    checks.rate.Clean(tOldest);
    // The slow check takes the current time, where the others take the cutoff.
    checks.slow.Clean(Seconds(tNow));
    checks.fleet.Clean(tOldest);
    // Evicted returns running totals, so only the growth since the last report is logged: 120 now
    // with 100 already said gives 20. The line is written after the lock is released.
    nEvicted = checks.Evicted() - m_nEvictedSaid;
    m_nEvictedSaid += nEvicted;
  }
  if (nEvicted > 0) {
    vek::CLogMessage::GetInstance()->log(
        vek::VEK_LOG_ERROR, kLogSource, __LINE__,
        "campaign checks: %llu records of the least active prefixes, users and addresses "
        "dropped to stay within their bounds",
        static_cast<unsigned long long>(nEvicted));
  }
}

void CCampaignDetector::Clear() {
  vek::CMutexLockUtil guard(&m_lock);
  m_pChecks.reset();
  // New checks count evictions from zero; an old total kept here would make the next unsigned
  // difference wrap.
  m_nEvictedSaid = 0;
}

CCampaignDetector::stSizes CCampaignDetector::GetSizes() {
  vek::CMutexLockUtil guard(&m_lock);
  stSizes sizes;
  // Before the checks exist, the sizes are returned as stSizes initialises them.
  if (!m_pChecks) return sizes;
  const stChecks& checks = *m_pChecks;
  sizes.nPrefixes = checks.prefix.Size();
  sizes.nSprayUsers = checks.spray.Counter().GroupCount();
  sizes.nSprayPairs = checks.spray.Counter().PairCount();
  sizes.nHosts = checks.rate.Size();
  sizes.nSlowAddresses = checks.slow.Size();
  sizes.nFleetAddresses = checks.fleet.Counter().GroupCount();
  sizes.nFleetPairs = checks.fleet.Counter().PairCount();
  sizes.nMemoryBytes = checks.prefix.MemoryBytes() + checks.spray.Counter().MemoryBytes() +
                       checks.rate.MemoryBytes() + checks.slow.MemoryBytes() +
                       checks.fleet.Counter().MemoryBytes();
  return sizes;
}
