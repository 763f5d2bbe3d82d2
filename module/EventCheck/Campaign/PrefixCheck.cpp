/*
 * Adds up the failures of a whole address prefix and warns at each reporting count passed, once a
 * second address has joined in.
 */
#include "EventCheck/Campaign/PrefixCheck.h"

#include <algorithm>

#include "EventCheck/LoginAttemptCounter.h"

namespace {
const uint32_t kMaxCount = 0x7fffffff;
}  // namespace

void CPrefixCheck::OnFailure(const campaign::stNetAddress& address, uint64_t nPrefixKey,
                             uint64_t nAddressKey, long nAttempts, uint32_t tNow,
                             std::vector<stCampaignWarning>& vecWarnings) {
  bool bNew = false;
  stPrefix& prefix = m_prefixes.FindOrInsert(nPrefixKey, bNew);
  // The key's upper half, made odd, stands for the address; two keys with the same tag count as
  // one address.
  const uint32_t nTag = static_cast<uint32_t>(nAddressKey >> 32) | 1;
  if (bNew) {
    prefix.nFirstAddress = nTag;
  } else if (prefix.nFirstAddress != nTag) {
    prefix.bSeveral = 1;
  }
  prefix.tLast = tNow;
  const long nBefore = prefix.nCount;
  const long nAfter = std::min<long>(kMaxCount, nBefore + std::max(1L, nAttempts));
  prefix.nCount = static_cast<uint32_t>(nAfter);
  if (prefix.bSeveral != 0) {
    // One call may pass several counts: from 5, 8 attempts give 13 and warn at 6 and 12. Counts
    // passed while one address was alone are not made up for.
    for (long nCount = CLoginAttemptCounter::NextFailedReportCount(nBefore);
         nCount != CLoginAttemptCounter::kNoReportCount && nCount <= nAfter;
         nCount = CLoginAttemptCounter::NextFailedReportCount(nCount)) {
      vecWarnings.push_back({"SSHCRACKNET", campaign::PrefixText(address), "N/A", nCount});
    }
  }
  if (m_prefixes.Size() <= m_nMaxPrefixes) return;
  // Least worth keeping: quiet longest, then with the fewest failures.
  m_nEvicted += m_prefixes.EraseLowest(nPrefixKey, [](const stPrefix& p) {
    // Time fills the upper half, so the count only breaks ties.
    return (static_cast<uint64_t>(p.tLast) << 32) | p.nCount;
  });
}

size_t CPrefixCheck::Clean(uint32_t tOldest) {
  return m_prefixes.EraseIf([tOldest](uint64_t, const stPrefix& p) { return p.tLast < tOldest; });
}
