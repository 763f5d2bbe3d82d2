#include "agent/LogLineFeed.h"

#include <cstring>

#include "vek/MutexLockUtil.h"

namespace {

// Below this, taken bytes are not moved out of the way.
const size_t kCompactBytes = 65536;

}  // namespace

void CLogLineFeed::FeedPath(const std::string& strPath) {
  vek::CMutexLockUtil guard(&m_lock);
  m_strPath = strPath;
  m_strPending.clear();
  m_nTaken = 0;
  m_nBase = 0;
}

bool CLogLineFeed::IsFed(const std::string& strPath) const {
  vek::CMutexLockUtil guard(&m_lock);
  return !m_strPath.empty() && m_strPath == strPath;
}

void CLogLineFeed::Append(const char* pData, size_t nSize) {
  vek::CMutexLockUtil guard(&m_lock);
  CompactLocked();
  m_strPending.append(pData, nSize);
}

bool CLogLineFeed::NextLine(size_t nMaxLength, std::string& strLine, stLineInfo& info) {
  strLine.clear();
  info = stLineInfo();
  vek::CMutexLockUtil guard(&m_lock);
  const char* const pData = m_strPending.data();
  const size_t nEnd = m_strPending.size();
  size_t nScan = m_nTaken;
  info.nOffset = m_nBase + static_cast<long long>(nScan);
  // Runs of NUL bytes where a line would begin, each with the line end
  // right after it, belong to no line.
  for (bool bInRun = false;;) {
    const size_t nRunStart = nScan;
    while (nScan < nEnd && pData[nScan] == '\0') ++nScan;
    info.nNulSkipped += static_cast<long long>(nScan - nRunStart);
    if (nScan > nRunStart) bInRun = true;
    if (nScan >= nEnd) {
      // No line yet; the NUL bytes are passed over all the same.
      m_nTaken = nScan;
      return false;
    }
    size_t nLineEnd = 0;
    if (pData[nScan] == '\n') nLineEnd = 1;
    if (nScan + 1 < nEnd && pData[nScan] == '\r' && pData[nScan + 1] == '\n') nLineEnd = 2;
    if (!bInRun || nLineEnd == 0) break;
    nScan += nLineEnd;
    bInRun = false;
  }
  const size_t nStart = nScan;
  const size_t nLeft = nEnd - nStart;
  const char* pLineEnd = static_cast<const char*>(memchr(pData + nStart, '\n', nLeft));
  const size_t nUntilEnd =
      pLineEnd != nullptr ? static_cast<size_t>(pLineEnd - pData) - nStart : nLeft;
  const char* pNul = static_cast<const char*>(memchr(pData + nStart, '\0', nUntilEnd));
  if (pNul != nullptr) {
    // A NUL byte ends the line there; the run is passed over by the next
    // call.
    const size_t nTake = static_cast<size_t>(pNul - pData) - nStart;
    info.bCut = nMaxLength > 0 && nTake > nMaxLength;
    strLine.assign(pData + nStart, info.bCut ? nMaxLength : nTake);
    m_nTaken = nStart + nTake;
    return true;
  }
  if (pLineEnd == nullptr) {
    if (nMaxLength > 0 && nLeft > nMaxLength) {
      // An overlong line without its end yet: its start now, the rest
      // passed over.
      info.bCut = true;
      strLine.assign(pData + nStart, nMaxLength);
      m_nTaken = nEnd;
      return true;
    }
    m_nTaken = nStart;
    return false;
  }
  size_t nLength = nUntilEnd;
  if (nLength > 0 && pData[nStart + nLength - 1] == '\r') --nLength;
  info.bCut = nMaxLength > 0 && nLength > nMaxLength;
  strLine.assign(pData + nStart, info.bCut ? nMaxLength : nLength);
  m_nTaken = nStart + nUntilEnd + 1;
  return true;
}

void CLogLineFeed::SkipAll() {
  vek::CMutexLockUtil guard(&m_lock);
  m_nTaken = m_strPending.size();
  CompactLocked();
}

long long CLogLineFeed::BytesAppended() const {
  vek::CMutexLockUtil guard(&m_lock);
  return m_nBase + static_cast<long long>(m_strPending.size());
}

size_t CLogLineFeed::BytesWaiting() const {
  vek::CMutexLockUtil guard(&m_lock);
  return m_strPending.size() - m_nTaken;
}

void CLogLineFeed::CompactLocked() {
  if (m_nTaken == m_strPending.size()) {
    // Everything was taken: the memory is kept for what comes next.
    m_nBase += static_cast<long long>(m_nTaken);
    m_strPending.clear();
    m_nTaken = 0;
    return;
  }
  if (m_nTaken < kCompactBytes || m_nTaken < m_strPending.size() / 2) return;
  m_nBase += static_cast<long long>(m_nTaken);
  m_strPending.erase(0, m_nTaken);
  m_nTaken = 0;
}

CLogLineFeed* GetLogLineFeedInstance() {
  // Never deleted: a module thread may still read while the process exits.
  static CLogLineFeed* const s_pFeed = new CLogLineFeed();
  return s_pFeed;
}
