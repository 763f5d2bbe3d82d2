#include "EventCheck/TextPool.h"

#include "KeyHash.h"

namespace {

// The heap memory a string holds beyond itself: none while it is short
// enough to be kept inside.
size_t HeapBytes(const std::string& strText) {
  return strText.capacity() > std::string().capacity() ? strText.capacity() + 1 : 0;
}

}  // namespace

uint32_t CTextPool::Find(std::string_view strText) const {
  return m_index.Find(HashBytes(strText.data(), strText.size()), [&](uint32_t nId) {
    return std::string_view(m_vecEntries[nId].strText) == strText;
  });
}

uint32_t CTextPool::Hold(std::string_view strText) {
  const uint64_t nHash = HashBytes(strText.data(), strText.size());
  uint32_t nId = m_index.Find(nHash, [&](uint32_t nCandidate) {
    return std::string_view(m_vecEntries[nCandidate].strText) == strText;
  });
  if (nId != kNoText) {
    ++m_vecEntries[nId].nHolders;
    return nId;
  }
  if (!m_vecFree.empty()) {
    nId = m_vecFree.back();
    m_vecFree.pop_back();
  } else {
    nId = static_cast<uint32_t>(m_vecEntries.size());
    m_vecEntries.emplace_back();
  }
  stEntry& entry = m_vecEntries[nId];
  entry.strText.assign(strText.data(), strText.size());
  entry.nHash = nHash;
  entry.nHolders = 1;
  m_nTextBytes += HeapBytes(entry.strText);
  m_index.Insert(nHash, nId);
  return nId;
}

void CTextPool::Release(uint32_t nId) {
  stEntry& entry = m_vecEntries[nId];
  if (entry.nHolders == 0 || --entry.nHolders > 0) return;
  m_index.Erase(entry.nHash, nId);
  m_nTextBytes -= HeapBytes(entry.strText);
  std::string().swap(entry.strText);  // a long text's memory goes with it
  m_vecFree.push_back(nId);
}

size_t CTextPool::GetBytes() const {
  // An index slot of 8 bytes at three eighths full at worst: 22 bytes.
  return Size() * (sizeof(stEntry) + 22) + m_nTextBytes;
}
