#pragma once

#include <cstddef>
#include <cstdint>

#include "EventCheck/Campaign/CompactKeyTable.h"

// Counts, per group, the distinct members seen in it lately (the addresses a
// user name failed from, the hosts an address failed on): a member counts
// from when it is seen until its owner cleans with a time after it was last
// seen, and a group is forgotten with its last member. Bounded: at most
// `nMaxPairs` members in all (beyond them the groups seen longest ago go,
// with their members) and `nMaxPerGroup` in one group (beyond them its count
// stays).
//
// Not thread-safe: the owner locks.
class CDistinctCounter {
 public:
  // One group's record.
  struct stGroup {
    uint32_t nDistinct = 0;  // members seen
    uint32_t tLast = 0;      // when a member was last seen (wall seconds)
    uint32_t nReported = 0;  // the count last warned about, kept for the owner
  };

  CDistinctCounter(size_t nMaxPairs, uint32_t nMaxPerGroup)
      : m_nMaxPairs(nMaxPairs), m_nMaxPerGroup(nMaxPerGroup) {}
  CDistinctCounter(const CDistinctCounter&) = delete;
  CDistinctCounter& operator=(const CDistinctCounter&) = delete;

  // Sees `nMember` in `nGroup` (keys, see campaign::PairKey) at `tNow`.
  // The group's record, made when new; valid until the next call.
  stGroup& See(uint64_t nGroup, uint64_t nMember, uint32_t tNow);

  // Forgets the members not seen since `tOldest`, and the groups left
  // without one. Returns how many groups went.
  size_t Clean(uint32_t tOldest);

  size_t GroupCount() const { return m_groups.Size(); }
  size_t PairCount() const { return m_pairs.Size(); }
  // Groups forgotten to stay within kMaxPairs, so far.
  uint64_t EvictedGroups() const { return m_nEvicted; }
  size_t MemoryBytes() const { return m_groups.MemoryBytes() + m_pairs.MemoryBytes(); }

 private:
  // Forgets the groups seen longest ago, about an eighth of them, and
  // their members; never the group `nKeep`.
  void Evict(uint64_t nKeep);
  // Forgets the members whose group is gone.
  void SweepPairs();

  const size_t m_nMaxPairs;
  const uint32_t m_nMaxPerGroup;
  // A member in its group: the group's key and when it was last seen.
  struct stPair {
    uint64_t nGroup = 0;
    uint32_t tLast = 0;
  };

  CCompactKeyTable<stGroup> m_groups;
  CCompactKeyTable<stPair> m_pairs;  // by the pair's key
  uint64_t m_nEvicted = 0;
};
