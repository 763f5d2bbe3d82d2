#include "LoginMergeMap.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace {

const size_t kMinKeptEntries = 1024;

// The heap memory a string holds beyond itself: none while it is short
// enough to be kept inside.
size_t HeapBytes(const std::string& strText) {
  return strText.capacity() > std::string().capacity() ? strText.capacity() + 1 : 0;
}

void Release(std::string& strText) { std::string().swap(strText); }

// The first 8 bytes of `strText` as a big-endian number, zeros after its end:
// texts whose numbers differ order as the numbers do.
uint64_t Prefix(const std::string& strText) {
  unsigned char bytes[8] = {};
  memcpy(bytes, strText.data(), strText.size() < sizeof(bytes) ? strText.size() : sizeof(bytes));
  uint64_t nPrefix = 0;
  for (unsigned char c : bytes) nPrefix = nPrefix << 8 | c;
  return nPrefix;
}

}  // namespace

CLoginMergeMap::CLoginMergeMap(size_t nMaxBytes) : m_nMaxBytes(nMaxBytes) {}

size_t CLoginMergeMap::EntryBytes(const stEntry& entry) {
  // An index slot of 8 bytes at three eighths full at worst: 22 bytes.
  return sizeof(stEntry) + 22 + HeapBytes(entry.key.GetText()) + HeapBytes(entry.info.m_strPid) +
         HeapBytes(entry.info.m_strTime) + HeapBytes(entry.info.m_strSrcPort) +
         HeapBytes(entry.info.m_strPortList) + HeapBytes(entry.info.m_strFingerprint);
}

stLoginInfo* CLoginMergeMap::Find(const CLoginKey& key) {
  const uint32_t nIndex = m_index.Find(
      key.GetHash(), [&](uint32_t nCandidate) { return m_vecEntries[nCandidate].key == key; });
  return nIndex == CIndexTable::kNoValue ? nullptr : &m_vecEntries[nIndex].info;
}

stLoginInfo& CLoginMergeMap::NewEntry(const CLoginKey& key) {
  if (m_nUsed == m_vecEntries.size()) m_vecEntries.emplace_back();
  stEntry& entry = m_vecEntries[m_nUsed];
  entry.key = key;
  stLoginInfo& info = entry.info;
  info.m_nCount = 0;
  info.m_strPid.clear();
  info.m_strTime.clear();
  info.m_strSrcPort.clear();
  info.m_strPortList.clear();
  info.m_strFingerprint.clear();
  info.m_bSuccess = false;
  info.m_bInvalidUser = false;
  return info;
}

void CLoginMergeMap::AddedEntry() {
  const stEntry& entry = m_vecEntries[m_nUsed];
  m_nBytes += EntryBytes(entry);
  m_index.Insert(entry.key.GetHash(), static_cast<uint32_t>(m_nUsed));
  ++m_nUsed;
}

void CLoginMergeMap::Walk(const std::function<void(const CLoginKey&, const stLoginInfo&)>& visit) {
  // Most keys differ in their first 8 bytes (the address): sorting compares
  // those as numbers, and the texts only where they are equal.
  m_vecOrder.resize(m_nUsed);
  for (size_t i = 0; i < m_nUsed; ++i) {
    m_vecOrder[i] = stRank{Prefix(m_vecEntries[i].key.GetText()), static_cast<uint32_t>(i)};
  }
  std::sort(m_vecOrder.begin(), m_vecOrder.end(), [this](const stRank& left, const stRank& right) {
    if (left.nPrefix != right.nPrefix) return left.nPrefix < right.nPrefix;
    return m_vecEntries[left.nIndex].key < m_vecEntries[right.nIndex].key;
  });
  for (const stRank& rank : m_vecOrder) {
    visit(m_vecEntries[rank.nIndex].key, m_vecEntries[rank.nIndex].info);
  }
}

void CLoginMergeMap::Clear() {
  m_nKeep = std::max({kMinKeptEntries, m_nUsed, m_nKeep - m_nKeep / 8});
  size_t nKept = 0;
  size_t nKeptBytes = 0;
  for (; nKept < m_vecEntries.size() && nKept < m_nKeep; ++nKept) {
    stEntry& entry = m_vecEntries[nKept];
    if (EntryBytes(entry) - sizeof(stEntry) - 22 > kMaxKeptEntryBytes) {
      CLoginKey empty;
      std::swap(entry.key, empty);
      Release(entry.info.m_strPid);
      Release(entry.info.m_strTime);
      Release(entry.info.m_strSrcPort);
      Release(entry.info.m_strPortList);
      Release(entry.info.m_strFingerprint);
    }
    nKeptBytes += EntryBytes(entry);
    if (nKeptBytes > m_nMaxBytes / 2) break;
  }
  if (m_vecEntries.size() > nKept) {
    m_vecEntries.resize(nKept);
    m_vecEntries.shrink_to_fit();
  }
  m_nUsed = 0;
  m_nBytes = 0;
  m_index.Clear();
  if (m_vecOrder.capacity() > m_nKeep) std::vector<stRank>().swap(m_vecOrder);
}
