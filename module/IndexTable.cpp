#include "IndexTable.h"

#include <algorithm>

namespace {

const size_t kMinCapacity = 16;

// The capacity that holds `nSize` values at most three quarters full.
size_t CapacityFor(size_t nSize) {
  size_t nCapacity = kMinCapacity;
  while (nSize > nCapacity / 4 * 3) nCapacity *= 2;
  return nCapacity;
}

}  // namespace

void CIndexTable::Insert(uint64_t nHash, uint32_t nValue) {
  if (m_vecSlots.empty() || m_nSize + 1 > m_vecSlots.size() / 4 * 3) {
    Rehash(CapacityFor(m_nSize + 1));
  }
  Place(Tag(nHash), nValue);
  ++m_nSize;
}

void CIndexTable::Place(uint32_t nTag, uint32_t nValue) {
  size_t i = nTag & m_nMask;
  while (m_vecSlots[i].nValue != kNoValue) i = (i + 1) & m_nMask;
  m_vecSlots[i] = stSlot{nTag, nValue};
}

bool CIndexTable::Erase(uint64_t nHash, uint32_t nValue) {
  if (m_nSize == 0) return false;
  const uint32_t nTag = Tag(nHash);
  size_t nHole = nTag & m_nMask;
  for (;; nHole = (nHole + 1) & m_nMask) {
    const stSlot& slot = m_vecSlots[nHole];
    if (slot.nValue == kNoValue) return false;
    if (slot.nTag == nTag && slot.nValue == nValue) break;
  }
  // Each slot after the hole moves into it unless its own slot lies
  // between the hole and where it stands, cyclically.
  for (size_t i = (nHole + 1) & m_nMask; m_vecSlots[i].nValue != kNoValue; i = (i + 1) & m_nMask) {
    const size_t nHome = m_vecSlots[i].nTag & m_nMask;
    const bool bStays = nHole <= i ? (nHome > nHole && nHome <= i) : (nHome > nHole || nHome <= i);
    if (bStays) continue;
    m_vecSlots[nHole] = m_vecSlots[i];
    nHole = i;
  }
  m_vecSlots[nHole] = stSlot{0, kNoValue};
  --m_nSize;
  return true;
}

void CIndexTable::Clear() {
  std::fill(m_vecSlots.begin(), m_vecSlots.end(), stSlot{0, kNoValue});
  m_nSize = 0;
}

void CIndexTable::Shrink() {
  if (m_nSize == 0) {
    std::vector<stSlot>().swap(m_vecSlots);
    m_nMask = 0;
    return;
  }
  const size_t nCapacity = CapacityFor(m_nSize);
  if (nCapacity < m_vecSlots.size()) Rehash(nCapacity);
}

void CIndexTable::Rehash(size_t nCapacity) {
  std::vector<stSlot> vecOld;
  vecOld.swap(m_vecSlots);
  // Exactly this many slots: a vector grown by assignment could hold more.
  std::vector<stSlot>(nCapacity, stSlot{0, kNoValue}).swap(m_vecSlots);
  m_nMask = nCapacity - 1;
  for (const stSlot& slot : vecOld) {
    if (slot.nValue != kNoValue) Place(slot.nTag, slot.nValue);
  }
}
