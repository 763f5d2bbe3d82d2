#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// A hash table from 64-bit keys to small values, in one array of slots
// (open addressing, linear probing, deletion by shifting back), for the
// campaign checks' records of many addresses: a slot is the key and the
// value and nothing else, so a million 8-byte values take 16 MiB and a
// little more. The key 0 is never stored: CampaignKey makes none.
//
// Grows by doubling at 3/4 full; never shrinks. Not thread-safe: the owner
// locks. Pointers and references into it hold until the next insertion or
// removal.
template <typename Value>
class CCompactKeyTable {
 public:
  CCompactKeyTable() = default;
  CCompactKeyTable(const CCompactKeyTable&) = delete;
  CCompactKeyTable& operator=(const CCompactKeyTable&) = delete;

  // The value of `nKey`, or null.
  Value* Find(uint64_t nKey) {
    if (m_vecSlots.empty()) return nullptr;
    for (size_t i = Home(nKey);; i = Next(i)) {
      if (m_vecSlots[i].nKey == nKey) return &m_vecSlots[i].value;
      if (m_vecSlots[i].nKey == 0) return nullptr;
    }
  }

  // The value of `nKey`, made with `Value()` when there is none;
  // `bInserted` says which.
  Value& FindOrInsert(uint64_t nKey, bool& bInserted) {
    if ((m_nSize + 1) * 4 > m_vecSlots.size() * 3) Grow();
    size_t i = Home(nKey);
    for (; m_vecSlots[i].nKey != 0; i = Next(i)) {
      if (m_vecSlots[i].nKey == nKey) {
        bInserted = false;
        return m_vecSlots[i].value;
      }
    }
    m_vecSlots[i].nKey = nKey;
    m_vecSlots[i].value = Value();
    ++m_nSize;
    bInserted = true;
    return m_vecSlots[i].value;
  }

  // Removes `nKey`; true when it was there.
  bool Erase(uint64_t nKey) {
    if (m_vecSlots.empty()) return false;
    for (size_t i = Home(nKey);; i = Next(i)) {
      if (m_vecSlots[i].nKey == 0) return false;
      if (m_vecSlots[i].nKey == nKey) {
        EraseAt(i);
        return true;
      }
    }
  }

  // Removes every entry for which `fnDrop(key, value)` is true; returns how
  // many went.
  template <typename Drop>
  size_t EraseIf(Drop fnDrop) {
    size_t nErased = 0;
    // A removal shifts later slots back into the one removed, so that slot
    // is looked at again; an entry shifted across the array's end from its
    // start may be looked at twice, which changes nothing.
    for (size_t i = 0; i < m_vecSlots.size();) {
      if (m_vecSlots[i].nKey != 0 && fnDrop(m_vecSlots[i].nKey, m_vecSlots[i].value)) {
        EraseAt(i);
        ++nErased;
      } else {
        ++i;
      }
    }
    return nErased;
  }

  // Calls `fnSee(key, value)` for every entry, in no fixed order.
  template <typename See>
  void ForEach(See fnSee) const {
    for (const stSlot& slot : m_vecSlots) {
      if (slot.nKey != 0) fnSee(slot.nKey, slot.value);
    }
  }

  // Removes about an eighth of the entries, those of the lowest
  // `fnScore(value)` (an unsigned number: the least worth keeping), as a
  // sample of the table judges it; among entries of the score at the cut,
  // a share chosen by their keys. Never `nKeep`. Returns how many went.
  template <typename Score>
  size_t EraseLowest(uint64_t nKeep, Score fnScore) {
    std::vector<uint64_t> vecScores;
    const size_t nStep = m_vecSlots.size() / kSampleSize > 0 ? m_vecSlots.size() / kSampleSize : 1;
    for (size_t i = 0; i < m_vecSlots.size(); i += nStep) {
      if (m_vecSlots[i].nKey != 0) vecScores.push_back(fnScore(m_vecSlots[i].value));
    }
    if (vecScores.empty()) return 0;
    const size_t nTarget = vecScores.size() / 8 + 1;
    std::sort(vecScores.begin(), vecScores.end());
    const uint64_t nCut = vecScores[nTarget - 1];
    const size_t nBelow = static_cast<size_t>(
        std::lower_bound(vecScores.begin(), vecScores.end(), nCut) - vecScores.begin());
    const size_t nAtCut = static_cast<size_t>(
        std::upper_bound(vecScores.begin(), vecScores.end(), nCut) - vecScores.begin()) - nBelow;
    // The share of the entries at the cut that go, in 1/65536: those whose
    // key bits fall in the next stretch of that size, so that one eviction
    // after another takes other keys.
    const uint64_t nShare = (nTarget - nBelow) * 65536 / nAtCut;
    const uint64_t nFrom = m_nEvictFrom;
    m_nEvictFrom = (m_nEvictFrom + nShare) & 0xffff;
    return EraseIf([&](uint64_t nKey, const Value& value) {
      if (nKey == nKeep) return false;
      const uint64_t nScore = fnScore(value);
      return nScore < nCut || (nScore == nCut && (((nKey >> 40) - nFrom) & 0xffff) < nShare);
    });
  }

  size_t Size() const { return m_nSize; }
  // What the slots take.
  size_t MemoryBytes() const { return m_vecSlots.capacity() * sizeof(stSlot); }
  void Clear() {
    std::vector<stSlot>().swap(m_vecSlots);
    m_nSize = 0;
  }

 private:
  static constexpr size_t kSampleSize = 1024;  // the entries EraseLowest looks at

  struct stSlot {
    uint64_t nKey = 0;  // 0: empty
    Value value;
  };

  // The keys are mixed already (see CampaignKey): the low bits spread.
  size_t Home(uint64_t nKey) const { return static_cast<size_t>(nKey) & (m_vecSlots.size() - 1); }
  size_t Next(size_t i) const { return (i + 1) & (m_vecSlots.size() - 1); }

  void EraseAt(size_t i) {
    // Shift back every later entry of the run that may stand in the gap.
    size_t nGap = i;
    for (size_t j = Next(i); m_vecSlots[j].nKey != 0; j = Next(j)) {
      const size_t nHome = Home(m_vecSlots[j].nKey);
      // Whether the home of j lies cyclically in (nGap, j]: then j stays.
      const bool bStays = nGap <= j ? (nGap < nHome && nHome <= j) : (nGap < nHome || nHome <= j);
      if (bStays) continue;
      m_vecSlots[nGap] = std::move(m_vecSlots[j]);
      nGap = j;
    }
    m_vecSlots[nGap].nKey = 0;
    m_vecSlots[nGap].value = Value();
    --m_nSize;
  }

  void Grow() {
    std::vector<stSlot> vecOld;
    vecOld.swap(m_vecSlots);
    m_vecSlots.resize(vecOld.empty() ? 16 : vecOld.size() * 2);
    for (stSlot& slot : vecOld) {
      if (slot.nKey == 0) continue;
      size_t i = Home(slot.nKey);
      while (m_vecSlots[i].nKey != 0) i = Next(i);
      m_vecSlots[i] = std::move(slot);
    }
  }

  std::vector<stSlot> m_vecSlots;  // a power of two of them, or none
  size_t m_nSize = 0;
  uint64_t m_nEvictFrom = 0;  // where EraseLowest's next stretch of keys begins
};
