#pragma once

#include <cstddef>
#include <cstdint>

// 64-bit hashes for the module's hash tables: merged entries, per-address
// records, connection records and the texts they share.
//
// Every hash is keyed with a seed taken once per process from where the
// program and its stack were placed in memory, so that addresses, user names
// and other text from log lines cannot be chosen to make keys collide. No
// output depends on a hash: whatever is walked in an order that is seen is
// sorted or follows a list.

// Mixes two words into one: the high and low halves of their product, folded.
inline uint64_t HashMix(uint64_t nA, uint64_t nB) {
  const unsigned __int128 nProduct = static_cast<unsigned __int128>(nA) * nB;
  return static_cast<uint64_t>(nProduct) ^ static_cast<uint64_t>(nProduct >> 64);
}

// The process's seed; the same value on every call.
uint64_t HashSeed();

// The hash of `nSize` bytes at `pData` under `nSeed`.
uint64_t HashBytes(const void* pData, size_t nSize, uint64_t nSeed);
inline uint64_t HashBytes(const void* pData, size_t nSize) {
  return HashBytes(pData, nSize, HashSeed());
}

// The hash of one number under the process's seed and `nSalt`, which keeps
// numbers of different meanings apart in one table.
inline uint64_t HashNumber(uint64_t nValue, uint64_t nSalt) {
  return HashMix(nValue ^ HashSeed() ^ 0xa0761d6478bd642fULL, nSalt ^ 0xe7037ed1a0b428dbULL);
}
