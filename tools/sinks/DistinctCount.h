#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// How many distinct things were seen, in bounded memory: exact up to
// `nExactMax` of them (a flat set of their 64-bit hashes, 16 bytes each at
// most), then estimated with a HyperLogLog of 2^14 registers (16 KiB, about
// 1% off). Not thread-safe.
class CDistinctCount {
 public:
  explicit CDistinctCount(size_t nExactMax) : m_nExactMax(nExactMax) {}

  void Add(std::string_view svText) { AddHash(HashOf(svText)); }
  void AddHash(uint64_t nHash);

  // The number seen, exact while IsExact.
  uint64_t Count() const;
  bool IsExact() const { return m_vecRegisters.empty(); }

  // A 64-bit hash of the text, well mixed.
  static uint64_t HashOf(std::string_view svText);

 private:
  void AddToRegisters(uint64_t nHash);
  // Into the flat set; false when it was there.
  bool Insert(uint64_t nHash);

  const size_t m_nExactMax;
  // The hashes while exact, open addressing with 0 for an empty slot (the
  // hash 0 stands for itself apart); a power of two of slots, at most half
  // full.
  std::vector<uint64_t> m_vecSlots;
  size_t m_nExact = 0;
  bool m_bZero = false;                 // the hash 0 was seen
  std::vector<uint8_t> m_vecRegisters;  // empty while exact
};
