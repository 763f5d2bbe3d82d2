#include "EventCheck/Campaign/DistinctCounter.h"

#include "EventCheck/Campaign/CampaignKey.h"

CDistinctCounter::stGroup& CDistinctCounter::See(uint64_t nGroup, uint64_t nMember,
                                                 uint32_t tNow) {
  bool bNewGroup = false;
  stGroup* pGroup = &m_groups.FindOrInsert(nGroup, bNewGroup);
  pGroup->tLast = tNow;
  if (pGroup->nDistinct >= m_nMaxPerGroup) return *pGroup;
  bool bNewPair = false;
  stPair& pair = m_pairs.FindOrInsert(campaign::PairKey(nGroup, nMember), bNewPair);
  pair.tLast = tNow;
  if (!bNewPair) return *pGroup;
  pair.nGroup = nGroup;
  ++pGroup->nDistinct;
  if (m_pairs.Size() <= m_nMaxPairs) return *pGroup;
  Evict(nGroup);
  // The group seen now stays, but may have moved.
  return *m_groups.Find(nGroup);
}

size_t CDistinctCounter::Clean(uint32_t tOldest) {
  m_pairs.EraseIf([this, tOldest](uint64_t, const stPair& pair) {
    if (pair.tLast >= tOldest) return false;
    stGroup* pGroup = m_groups.Find(pair.nGroup);
    if (pGroup != nullptr && pGroup->nDistinct > 0) --pGroup->nDistinct;
    return true;
  });
  // A group that counts members but has none left was cut by its bound.
  size_t nGone = m_groups.EraseIf([tOldest](uint64_t, const stGroup& group) {
    return group.nDistinct == 0 || group.tLast < tOldest;
  });
  if (nGone > 0) SweepPairs();
  return nGone;
}

void CDistinctCounter::Evict(uint64_t nKeep) {
  // Least worth keeping: seen longest ago, then with the fewest members.
  m_nEvicted += m_groups.EraseLowest(nKeep, [](const stGroup& group) {
    return (static_cast<uint64_t>(group.tLast) << 32) | group.nDistinct;
  });
  SweepPairs();
}

void CDistinctCounter::SweepPairs() {
  m_pairs.EraseIf(
      [this](uint64_t, const stPair& pair) { return m_groups.Find(pair.nGroup) == nullptr; });
}
