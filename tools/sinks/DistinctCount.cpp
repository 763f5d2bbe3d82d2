/*
 * Counts distinct hashes, first exactly in an open-addressing table and, once the limit is passed,
 * approximately in HyperLogLog registers. AddHash picks the path by IsExact and makes the switch
 * once, replaying the stored hashes into the registers before it frees the table.
 */
#include "sinks/DistinctCount.h"

#include <cmath>

namespace {

const int kPrecision = 14;
const size_t kRegisters = size_t{1} << kPrecision;

uint64_t Mix(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

uint64_t CDistinctCount::HashOf(std::string_view svText) {
  uint64_t nHash = 14695981039346656037ull;
  for (unsigned char c : svText) nHash = (nHash ^ c) * 1099511628211ull;
  // Insert takes its slot from the low bits and AddToRegisters its index from the high ones, so
  // the final mixing has to spread the text over both ends.
  return Mix(nHash ^ svText.size());
}

bool CDistinctCount::Insert(uint64_t nHash) {
  if (nHash == 0) {
    const bool bNew = !m_bZero;
    m_bZero = true;
    return bNew;
  }
  // Growing before the table is more than half full guarantees an empty slot, which ends the probe
  // loops. With 64 slots the 32nd hash still fits (32 * 2 = 64); at the 33rd the table doubles to
  // 128 and every hash is placed anew, as its slot depends on the size.
  if ((m_nExact + 1) * 2 > m_vecSlots.size()) {
    std::vector<uint64_t> vecOld;
    vecOld.swap(m_vecSlots);
    m_vecSlots.assign(vecOld.empty() ? 64 : vecOld.size() * 2, 0);
    for (uint64_t nOld : vecOld) {
      if (nOld == 0) continue;
      size_t i = static_cast<size_t>(nOld) & (m_vecSlots.size() - 1);
      while (m_vecSlots[i] != 0) i = (i + 1) & (m_vecSlots.size() - 1);
      m_vecSlots[i] = nOld;
    }
  }
  size_t i = static_cast<size_t>(nHash) & (m_vecSlots.size() - 1);
  for (; m_vecSlots[i] != 0; i = (i + 1) & (m_vecSlots.size() - 1)) {
    if (m_vecSlots[i] == nHash) return false;
  }
  m_vecSlots[i] = nHash;
  return true;
}

void CDistinctCount::AddHash(uint64_t nHash) {
  if (!IsExact()) {
    AddToRegisters(nHash);
    return;
  }
  if (!Insert(nHash)) return;
  if (nHash != 0) ++m_nExact;
  if (m_nExact + (m_bZero ? 1 : 0) <= m_nExactMax) return;
  // Too many to hold: from here on an estimate.
  m_vecRegisters.assign(kRegisters, 0);
  for (uint64_t nSeen : m_vecSlots) {
    if (nSeen != 0) AddToRegisters(nSeen);
  }
  // Hash 0 marks an empty slot and so is never in the table; it has to be carried over separately.
  if (m_bZero) AddToRegisters(0);
  std::vector<uint64_t>().swap(m_vecSlots);
}

void CDistinctCount::AddToRegisters(uint64_t nHash) {
  const size_t nIndex = static_cast<size_t>(nHash >> (64 - kPrecision));
  // The added bit sits just below the 50 hash bits left after the shift. It keeps the argument of
  // __builtin_clzll from being 0, which is undefined, and caps the rank at 51.
  const uint64_t nRest = (nHash << kPrecision) | (uint64_t{1} << (kPrecision - 1));
  const uint8_t nRank = static_cast<uint8_t>(__builtin_clzll(nRest) + 1);
  if (nRank > m_vecRegisters[nIndex]) m_vecRegisters[nIndex] = nRank;
}

uint64_t CDistinctCount::Count() const {
  if (IsExact()) return m_nExact + (m_bZero ? 1 : 0);
  double dSum = 0;
  size_t nZeros = 0;
  for (uint8_t nRank : m_vecRegisters) {
    dSum += std::ldexp(1.0, -static_cast<int>(nRank));
    if (nRank == 0) ++nZeros;
  }
  const double dM = static_cast<double>(kRegisters);
  double dEstimate = 0.7213 / (1 + 1.079 / dM) * dM * dM / dSum;
  // Few distinct for this many registers: counting the empty ones is closer.
  if (dEstimate <= 2.5 * dM && nZeros > 0) {
    // With half of the 16384 registers empty this gives 16384 * ln 2, about 11357.
    dEstimate = dM * std::log(dM / static_cast<double>(nZeros));
  }
  return static_cast<uint64_t>(dEstimate + 0.5);
}
