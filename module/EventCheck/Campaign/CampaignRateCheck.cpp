#include "EventCheck/Campaign/CampaignRateCheck.h"

#include <algorithm>
#include <cmath>

namespace {

// The baseline is the mean of the hours outside a campaign, up to this
// many; from then on each moves it by 1/kBaselineHours of its difference.
const uint32_t kBaselineHours = 24;
const double kBaselineWeight = 1.0 / kBaselineHours;

}  // namespace

void CCampaignRateCheck::Advance(stHost& host, uint32_t nMinute) {
  if (nMinute <= host.nMinute) return;  // the same minute, or the clock went back
  const uint32_t nNewHour = nMinute / kMinutes;
  if (host.nMinute == 0) {
    host.nMinute = nMinute;
    host.nBaseHour = nNewHour;
    return;
  }
  // Each whole hour passed, as the sliding hour stood when it ended, goes
  // into the baseline unless a campaign ran; the hours without a failure
  // count 0.
  for (uint32_t nHour = host.nBaseHour + 1; nHour <= nNewHour; ++nHour) {
    const uint32_t nEnd = nHour * kMinutes;  // the first minute after that hour
    if (nHour - host.nBaseHour > 48) {
      // A host quiet for two days: its baseline is that of a quiet host.
      host.dBaseline *= std::pow(1 - kBaselineWeight, static_cast<double>(nNewHour - nHour + 1));
      break;
    }
    uint64_t nCount = 0;
    for (uint32_t m = nEnd - kMinutes; m < nEnd; ++m) {
      if (m + kMinutes > host.nMinute && m <= host.nMinute) nCount += host.arrMinutes[m % kMinutes];
    }
    if (host.nReported == 0) {
      if (host.nBaseHours < kBaselineHours) ++host.nBaseHours;
      host.dBaseline += (static_cast<double>(nCount) - host.dBaseline) / host.nBaseHours;
    }
  }
  host.nBaseHour = nNewHour;
  // The minutes passed leave the sliding hour.
  const uint32_t nPassed = std::min<uint32_t>(nMinute - host.nMinute, kMinutes);
  for (uint32_t i = 1; i <= nPassed; ++i) {
    uint32_t& nSlot = host.arrMinutes[(host.nMinute + i) % kMinutes];
    host.nHour -= nSlot;
    nSlot = 0;
  }
  host.nMinute = nMinute;
}

int CCampaignRateCheck::DistinctAddresses(const stHost& host, uint32_t nMinute) {
  int nCount = 0;
  for (int i = 0; i < kMinAddresses; ++i) {
    if (host.arrAddresses[i] != 0 && host.arrAddressMinutes[i] + kMinutes > nMinute) ++nCount;
  }
  return nCount;
}

void CCampaignRateCheck::SeeAddress(stHost& host, uint32_t nTag, uint32_t nMinute) {
  int nOldest = 0;
  for (int i = 0; i < kMinAddresses; ++i) {
    if (host.arrAddresses[i] == nTag) {
      host.arrAddressMinutes[i] = nMinute;
      return;
    }
    if (host.arrAddresses[i] == 0 ||
        (host.arrAddresses[nOldest] != 0 &&
         host.arrAddressMinutes[i] < host.arrAddressMinutes[nOldest])) {
      nOldest = i;
    }
  }
  host.arrAddresses[nOldest] = nTag;
  host.arrAddressMinutes[nOldest] = nMinute;
}

void CCampaignRateCheck::OnFailure(uint64_t nHostKey, uint64_t nAddressKey, long nAttempts,
                                   uint32_t tNow, std::vector<stCampaignWarning>& vecWarnings) {
  std::unique_ptr<stHost>& pHost = m_mapHosts[nHostKey];
  if (!pHost) {
    if (m_mapHosts.size() > m_nMaxHosts) {
      // The quietest host goes to make room.
      auto quietest = m_mapHosts.end();
      for (auto it = m_mapHosts.begin(); it != m_mapHosts.end(); ++it) {
        if (it->second && (quietest == m_mapHosts.end() ||
                           it->second->nMinute < quietest->second->nMinute)) {
          quietest = it;
        }
      }
      if (quietest != m_mapHosts.end()) m_mapHosts.erase(quietest);
    }
    m_mapHosts[nHostKey].reset(new stHost());
  }
  stHost& host = *m_mapHosts[nHostKey];
  const uint32_t nMinute = tNow / 60;
  Advance(host, nMinute);
  const uint32_t nAdded = static_cast<uint32_t>(std::min<long>(std::max(1L, nAttempts), 1 << 20));
  host.arrMinutes[host.nMinute % kMinutes] += nAdded;
  host.nHour += nAdded;
  SeeAddress(host, static_cast<uint32_t>(nAddressKey >> 32) | 1, host.nMinute);

  const uint64_t nThreshold = std::max<uint64_t>(
      kMinFailures, static_cast<uint64_t>(std::ceil(kFactor * host.dBaseline)));
  if (host.nReported != 0) {
    if (host.nHour * 2 < host.nStartedAt) {
      host.nReported = 0;  // over: the hour holds less than half of what started it
    } else if (host.nHour >= 2 * host.nReported) {
      host.nReported = host.nHour;
      vecWarnings.push_back({"SSHCAMPAIGN", "N/A", "N/A", static_cast<long>(host.nHour)});
    }
    return;
  }
  if (host.nHour >= nThreshold && DistinctAddresses(host, host.nMinute) >= kMinAddresses) {
    host.nReported = host.nHour;
    host.nStartedAt = nThreshold;
    vecWarnings.push_back({"SSHCAMPAIGN", "N/A", "N/A", static_cast<long>(host.nHour)});
  }
}

size_t CCampaignRateCheck::Clean(uint32_t tOldest) {
  size_t nGone = 0;
  const uint32_t nOldestMinute = tOldest / 60;
  for (auto it = m_mapHosts.begin(); it != m_mapHosts.end();) {
    if (it->second->nMinute < nOldestMinute && it->second->nReported == 0 &&
        it->second->dBaseline < 1) {
      it = m_mapHosts.erase(it);
      ++nGone;
    } else {
      ++it;
    }
  }
  return nGone;
}

size_t CCampaignRateCheck::MemoryBytes() const {
  return m_mapHosts.size() * (sizeof(stHost) + 2 * sizeof(void*) + sizeof(uint64_t));
}
