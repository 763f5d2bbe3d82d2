#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An open-addressing hash table of 32-bit values (the indices of records
// that their owner keeps elsewhere) by the 64-bit hashes of their keys. A
// slot holds a value and 32 bits of its hash; a look-up probes the slots in
// turn from the hash's own and asks the owner to compare keys only where
// those bits agree. Erasing moves the slots that follow back, so the table
// holds no tombstones and a probe ends at the first empty slot. It grows by
// doubling when three quarters full; Shrink gives memory back.
//
// The owner decides what the values mean: one value may be stored under
// several hashes (a record found by two keys), and a value under a hash
// only once. A plain value; not thread-safe.
class CIndexTable {
 public:
  static constexpr uint32_t kNoValue = UINT32_MAX;

  // The first value stored under `nHash` for which `isKey(value)` is true,
  // or kNoValue.
  template <typename IsKey>
  uint32_t Find(uint64_t nHash, IsKey isKey) const {
    if (m_nSize == 0) return kNoValue;
    const uint32_t nTag = Tag(nHash);
    for (size_t i = nTag & m_nMask;; i = (i + 1) & m_nMask) {
      const stSlot& slot = m_vecSlots[i];
      if (slot.nValue == kNoValue) return kNoValue;
      if (slot.nTag == nTag && isKey(slot.nValue)) return slot.nValue;
    }
  }

  // Stores `nValue` (not kNoValue) under `nHash`. The caller knows that no
  // stored value has the same key.
  void Insert(uint64_t nHash, uint32_t nValue);
  // Removes `nValue` from under `nHash`; false when it is not stored there.
  bool Erase(uint64_t nHash, uint32_t nValue);

  // Removes every value; the memory stays for the next ones.
  void Clear();
  // Gives back what the values stored now do not need.
  void Shrink();

  size_t Size() const { return m_nSize; }
  // The memory of the slots.
  size_t GetBytes() const { return m_vecSlots.capacity() * sizeof(stSlot); }

 private:
  struct stSlot {
    uint32_t nTag;
    uint32_t nValue;
  };

  static uint32_t Tag(uint64_t nHash) {
    return static_cast<uint32_t>(nHash >> 32) ^ static_cast<uint32_t>(nHash);
  }
  // Moves every value into a table of `nCapacity` slots, a power of two.
  void Rehash(size_t nCapacity);
  void Place(uint32_t nTag, uint32_t nValue);

  std::vector<stSlot> m_vecSlots;
  size_t m_nMask = 0;
  size_t m_nSize = 0;
};
