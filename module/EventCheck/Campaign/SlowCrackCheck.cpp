/*
 * Keeps a week of failures per address in one 64-bit word and warns when their sum is high though
 * the address was not fast lately. OnFailure unpacks the word, shifts its days to today, adds the
 * new failures, decides on the warning and packs it again. Eviction, cleaning and the saved state
 * work on the same packed words. Days are compared on a 16-bit clock that wraps.
 */
#include "EventCheck/Campaign/SlowCrackCheck.h"

#include <algorithm>

namespace {

const uint32_t kDaySeconds = 86400;

uint32_t NewestDay(uint64_t nRecord) { return static_cast<uint32_t>(nRecord & 0xffff); }
uint32_t DayCount(uint64_t nRecord, int nDay) {
  return static_cast<uint32_t>((nRecord >> (16 + 4 * nDay)) & 0xf);
}
uint32_t FastDay(uint64_t nRecord) { return static_cast<uint32_t>((nRecord >> 44) & 0xffff); }
bool Warned(uint64_t nRecord) { return ((nRecord >> 60) & 1) != 0; }

uint32_t Sum(uint64_t nRecord) {
  uint32_t nSum = 0;
  for (int i = 0; i < CSlowCrackCheck::kDays; ++i) nSum += DayCount(nRecord, i);
  return nSum;
}

uint64_t Make(uint32_t nNewest, const uint32_t* pCounts, uint32_t nFastDay, bool bWarned) {
  uint64_t nRecord = nNewest & 0xffff;
  for (int i = 0; i < CSlowCrackCheck::kDays; ++i) {
    // Capped at 15, or a larger count would spill into the next day's four bits.
    nRecord |= static_cast<uint64_t>(std::min<uint32_t>(pCounts[i], 15)) << (16 + 4 * i);
  }
  nRecord |= static_cast<uint64_t>(nFastDay & 0xffff) << 44;
  if (bWarned) nRecord |= 1ull << 60;
  return nRecord;
}

// Days apart on the 16-bit day clock.
uint32_t DaysBetween(uint32_t nLater, uint32_t nEarlier) { return (nLater - nEarlier) & 0xffff; }

}  // namespace

void CSlowCrackCheck::OnFailure(uint64_t nAddressKey, const std::string& strAddress,
                                const std::string& strUser, long nAttempts, long nWindowCount,
                                uint32_t tNow, std::vector<stCampaignWarning>& vecWarnings) {
  // Day 0 stands for "never fast"; the epoch's own day is long past.
  const uint32_t nToday = (tNow / kDaySeconds) & 0xffff;
  bool bNew = false;
  // The record is written back through this reference, before Evict may change the table.
  uint64_t& nRecord = m_addresses.FindOrInsert(nAddressKey, bNew);
  uint32_t arrCounts[kDays] = {};
  uint32_t nFastDay = 0;
  bool bWarned = false;
  if (!bNew) {
    const uint32_t nShift = DaysBetween(nToday, NewestDay(nRecord));
    // A stamp from the day before the newest (the clock went back) counts
    // on the newest.
    const uint32_t nMove = nShift > 0x7fff ? 0 : nShift;
    for (int i = 0; i < kDays; ++i) {
      // With newest day 100 and today 102, the old day 0 moves to slot 2, slots 0 and 1 start at
      // zero and the two oldest days drop out.
      if (static_cast<uint32_t>(i) >= nMove) arrCounts[i] = DayCount(nRecord, i - nMove);
    }
    nFastDay = FastDay(nRecord);
    bWarned = Warned(nRecord);
  }
  arrCounts[0] += static_cast<uint32_t>(std::min<long>(std::max(1L, nAttempts), 15));
  if (nWindowCount >= kFastCount) nFastDay = nToday;
  // Fast on day 100 holds the warning back through day 106.
  const bool bFastLately = nFastDay != 0 && DaysBetween(nToday, nFastDay) < kDays;
  uint64_t nUpdated = Make(nToday, arrCounts, nFastDay, bWarned);
  // Summed from the packed word, so each day counts at most 15.
  const uint32_t nSum = Sum(nUpdated);
  // A warning held back by a fast day leaves bWarned unset, so a later failure can still raise it.
  if (nSum < kSlowCount) {
    bWarned = false;
  } else if (!bWarned && !bFastLately) {
    vecWarnings.push_back({"SSHSLOWCRACK", strAddress, strUser, static_cast<long>(nSum)});
    bWarned = true;
  }
  nRecord = Make(nToday, arrCounts, nFastDay, bWarned);
  if (m_addresses.Size() > m_nMaxAddresses) Evict(nAddressKey, nToday);
}

void CSlowCrackCheck::Evict(uint64_t nKeep, uint32_t nToday) {
  // Least worth keeping: seen longest ago, then with the fewest failures.
  m_nEvicted += m_addresses.EraseLowest(nKeep, [nToday](uint64_t nRecord) {
    // Seven capped days sum to at most 105, below 128, so age decides first: one failure today
    // scores 897, 105 ending yesterday 873.
    const uint32_t nAge = std::min<uint32_t>(DaysBetween(nToday, NewestDay(nRecord)), kDays);
    return static_cast<uint64_t>((kDays - nAge) * 128 + Sum(nRecord));
  });
}

size_t CSlowCrackCheck::Clean(uint32_t tNow) {
  const uint32_t nToday = (tNow / kDaySeconds) & 0xffff;
  return m_addresses.EraseIf([nToday](uint64_t, uint64_t nRecord) {
    // A newest day ahead of today is kept: its distance exceeds 0x7fff.
    return DaysBetween(nToday, NewestDay(nRecord)) >= static_cast<uint32_t>(kDays) &&
           DaysBetween(nToday, NewestDay(nRecord)) <= 0x7fff;
  });
}

void CSlowCrackCheck::Export(std::vector<std::pair<uint64_t, uint64_t>>& vecRecords) const {
  vecRecords.reserve(vecRecords.size() + m_addresses.Size());
  m_addresses.ForEach(
      [&vecRecords](uint64_t nKey, uint64_t nRecord) { vecRecords.emplace_back(nKey, nRecord); });
}

void CSlowCrackCheck::Import(const std::vector<std::pair<uint64_t, uint64_t>>& vecRecords) {
  for (const auto& record : vecRecords) {
    if (record.first == 0 || m_addresses.Size() >= m_nMaxAddresses) continue;
    bool bNew = false;
    // A key already held takes the imported record.
    m_addresses.FindOrInsert(record.first, bNew) = record.second;
  }
}
