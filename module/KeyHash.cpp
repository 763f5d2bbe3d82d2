/*
 * Hashes bytes by folding them 16 at a time into a running state through HashMix, then mixing in
 * the tail and the length. The default seed comes from a code and a stack address, so hashes mean
 * something only within one process.
 */
#include "KeyHash.h"

#include <cstring>

namespace {

const uint64_t kSecret0 = 0xa0761d6478bd642fULL;
const uint64_t kSecret1 = 0xe7037ed1a0b428dbULL;
const uint64_t kSecret2 = 0x8ebc6af09c88c6e3ULL;

uint64_t Load64(const unsigned char* pData) {
  uint64_t nValue;
  memcpy(&nValue, pData, sizeof(nValue));
  return nValue;
}

// Up to 8 bytes as one word, the rest zero.
uint64_t LoadPart(const unsigned char* pData, size_t nSize) {
  uint64_t nValue = 0;
  memcpy(&nValue, pData, nSize);
  return nValue;
}

}  // namespace

uint64_t HashSeed() {
  static const uint64_t s_nSeed = [] {
    int nOnStack = 0;
    return HashMix(reinterpret_cast<uintptr_t>(&HashSeed) ^ kSecret0,
                   reinterpret_cast<uintptr_t>(&nOnStack) ^ kSecret1);
  }();
  return s_nSeed;
}

uint64_t HashBytes(const void* pData, size_t nSize, uint64_t nSeed) {
  const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
  const size_t nTotal = nSize;
  uint64_t nState = nSeed ^ HashMix(nSeed ^ kSecret0, kSecret1);
  // Stops with 1 to 16 bytes left, or none for empty input: 20 bytes take one round and leave 4.
  while (nSize > 16) {
    nState = HashMix(Load64(pBytes) ^ kSecret1, Load64(pBytes + 8) ^ nState);
    pBytes += 16;
    nSize -= 16;
  }
  uint64_t nA = 0;
  uint64_t nB = 0;
  if (nSize > 8) {
    nA = Load64(pBytes);
    nB = LoadPart(pBytes + 8, nSize - 8);
  } else {
    nA = LoadPart(pBytes, nSize);
  }
  // The length separates inputs that zero padding makes alike, such as "a" and "a" followed by a
  // NUL.
  return HashMix(HashMix(nA ^ kSecret1, nB ^ nState) ^ kSecret2, nTotal ^ kSecret1);
}
