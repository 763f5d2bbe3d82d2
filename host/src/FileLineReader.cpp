#include "vek/FileLineReader.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vek {

namespace {

// Most reads are a tick's worth of lines: the first block asks for no more
// than that, later blocks for more.
constexpr long kFirstBlockSize = 16384;
constexpr long kBlockSize = 65536;
// Bytes kept before each block, so the bytes before a line end are at hand.
constexpr long kLookBehind = 64;

// The count of NUL bytes that `p` begins with, looked at a word at a time.
size_t LeadingNuls(const char* p, size_t nSize) {
  size_t i = 0;
  while (i < nSize && (reinterpret_cast<uintptr_t>(p + i) % sizeof(uint64_t)) != 0) {
    if (p[i] != '\0') return i;
    ++i;
  }
  for (; i + 4 * sizeof(uint64_t) <= nSize; i += 4 * sizeof(uint64_t)) {
    uint64_t nWords[4];
    memcpy(nWords, p + i, sizeof(nWords));
    if ((nWords[0] | nWords[1] | nWords[2] | nWords[3]) != 0) break;
  }
  while (i < nSize && p[i] == '\0') ++i;
  return i;
}

// The first line end or NUL byte of the `nSize` bytes at `p`, or null: one
// pass over the bytes, as a line is scanned once.
const char* FindLineEndOrNul(const char* p, size_t nSize) {
#if defined(__SSE2__)
  const __m128i vLineEnd = _mm_set1_epi8('\n');
  const __m128i vNul = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= nSize; i += 16) {
    const __m128i vBytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int nMask = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(vBytes, vLineEnd), _mm_cmpeq_epi8(vBytes, vNul)));
    if (nMask != 0) return p + i + __builtin_ctz(static_cast<unsigned int>(nMask));
  }
  for (; i < nSize; ++i) {
    if (p[i] == '\n' || p[i] == '\0') return p + i;
  }
  return nullptr;
#else
  const char* pEnd = static_cast<const char*>(memchr(p, '\n', nSize));
  const size_t nTake = pEnd != nullptr ? static_cast<size_t>(pEnd - p) : nSize;
  const char* pNul = static_cast<const char*>(memchr(p, '\0', nTake));
  return pNul != nullptr ? pNul : pEnd;
#endif
}

}  // namespace

CFileLineReader::CFileLineReader(CFileCom& file) : m_file(file) {}

void CFileLineReader::SetMaxLineLength(size_t nMaxLength) { m_nMaxLength = nMaxLength; }

void CFileLineReader::SetEndOfFile(long nEnd) { m_nEnd = nEnd; }

bool CFileLineReader::EndKnown() {
  // Only what the file held when the read began: a device or a pipe at the
  // path (size 0) gives nothing instead of reading for ever.
  if (m_nEnd < 0) m_nEnd = m_file.size();
  return m_nEnd >= 0;
}

bool CFileLineReader::Fill(long nOffset) {
  long nFrom = std::max(0L, nOffset - kLookBehind);
  long nTo = std::min(m_nEnd, nOffset + (m_nFills == 0 ? kFirstBlockSize : kBlockSize));
  if (nTo <= nOffset) return false;
  ++m_nFills;
  m_vecBuffer.resize(static_cast<size_t>(nTo - nFrom));
  m_nBufferStart = nFrom;
  if (!m_file.seek(nFrom, CFileCom::FileComSeekBegin)) return false;
  long nDone = 0;
  while (nDone < nTo - nFrom) {
    long nRead = m_file.read(m_vecBuffer.data() + nDone, nTo - nFrom - nDone);
    if (nRead <= 0) break;  // an error, or the file shrank under us
    nDone += nRead;
  }
  if (nDone < nTo - nFrom) {
    m_vecBuffer.clear();
    return false;
  }
  return true;
}

bool CFileLineReader::SkipNulRun(long& nScan) {
  long nNulRead = 0;
  bool bInRun = false;  // the bytes just before nScan are NUL
  for (;;) {
    if (nScan >= m_nEnd) return false;
    long nBufferEnd = m_nBufferStart + static_cast<long>(m_vecBuffer.size());
    if (nScan < m_nBufferStart || nScan >= nBufferEnd) {
      if (bInRun) {
        // What the file system keeps as a hole is passed over unread.
        long nData = std::min(m_file.nextData(nScan), m_nEnd);
        if (nData > nScan) {
          m_nNulSkipped += nData - nScan;
          nScan = nData;
          continue;
        }
      }
      if (nNulRead >= kMaxNulBytesRead) {
        m_bNulRunGoesOn = true;
        return false;
      }
      if (!Fill(nScan)) return false;
      nBufferEnd = m_nBufferStart + static_cast<long>(m_vecBuffer.size());
    }
    const char* pAt = m_vecBuffer.data() + (nScan - m_nBufferStart);
    const size_t nAvail = static_cast<size_t>(nBufferEnd - nScan);
    const size_t nNuls = LeadingNuls(pAt, nAvail);
    m_nNulSkipped += static_cast<long>(nNuls);
    nScan += static_cast<long>(nNuls);
    if (nNuls > 0) bInRun = true;
    if (nNuls == nAvail) {
      nNulRead += static_cast<long>(nAvail);
      continue;
    }
    // A line end right after a run is the run's: it ends no line.
    const char* pAfter = pAt + nNuls;
    const size_t nLeft = nAvail - nNuls;
    size_t nLineEnd = 0;
    if (pAfter[0] == '\n') nLineEnd = 1;
    if (nLeft >= 2 && pAfter[0] == '\r' && pAfter[1] == '\n') nLineEnd = 2;
    if (!bInRun || nLineEnd == 0) return true;
    nScan += static_cast<long>(nLineEnd);
    bInRun = false;
  }
}

bool CFileLineReader::readLine(std::string& strLine) {
  strLine.clear();
  m_bCut = false;
  m_nNulSkipped = 0;
  m_bNulRunGoesOn = false;
  long nStart = m_file.pos();
  if (nStart < 0 || !EndKnown()) return false;
  long nScan = nStart;  // the next byte to look at
  // Mostly a line begins with a byte at hand that is no NUL.
  const long nHaveEnd = m_nBufferStart + static_cast<long>(m_vecBuffer.size());
  const bool bPlainStart = nScan >= m_nBufferStart && nScan < nHaveEnd &&
                           m_vecBuffer[static_cast<size_t>(nScan - m_nBufferStart)] != '\0';
  const bool bLineAhead = bPlainStart || SkipNulRun(nScan);
  // The line begins after the NUL bytes passed over; a call that finds
  // none leaves the position there.
  nStart = nScan;
  if (!bLineAhead) {
    m_file.seek(nStart, CFileCom::FileComSeekBegin);
    return false;
  }
  size_t nLineBytes = 0;  // bytes of the line seen so far, line end excluded
  char cLast = '\0';      // the last byte seen, to strip a "\r" before "\n"
  for (;;) {
    if (nScan >= m_nEnd) {
      if (m_nMaxLength > 0 && nLineBytes > m_nMaxLength) {
        // Waiting for the end of an overlong line could take forever: hand
        // out its start now; the position moves to the end of the file.
        m_bCut = true;
        m_file.seek(m_nEnd, CFileCom::FileComSeekBegin);
        return true;
      }
      m_file.seek(nStart, CFileCom::FileComSeekBegin);
      strLine.clear();
      return false;
    }
    long nBufferEnd = m_nBufferStart + static_cast<long>(m_vecBuffer.size());
    if (nScan < m_nBufferStart || nScan >= nBufferEnd) {
      if (!Fill(nScan)) {
        m_file.seek(nStart, CFileCom::FileComSeekBegin);
        strLine.clear();
        return false;
      }
      nBufferEnd = m_nBufferStart + static_cast<long>(m_vecBuffer.size());
    }
    const char* pBegin = m_vecBuffer.data() + (nScan - m_nBufferStart);
    size_t nAvail = static_cast<size_t>(nBufferEnd - nScan);
    // A NUL byte before the line end ends the line there.
    const char* pStop = FindLineEndOrNul(pBegin, nAvail);
    const char* pEnd = pStop != nullptr && *pStop == '\n' ? pStop : nullptr;
    const char* pNul = pStop != nullptr && *pStop == '\0' ? pStop : nullptr;
    size_t nTake = pStop != nullptr ? static_cast<size_t>(pStop - pBegin) : nAvail;
    size_t nRoom = m_nMaxLength == 0 ? nTake : m_nMaxLength - strLine.size();
    strLine.append(pBegin, std::min(nTake, nRoom));
    if (nTake > 0) cLast = pBegin[nTake - 1];
    nLineBytes += nTake;
    nScan += static_cast<long>(nTake);
    if (pNul != nullptr) {
      m_bCut = m_nMaxLength > 0 && nLineBytes > m_nMaxLength;
      m_file.seek(nScan, CFileCom::FileComSeekBegin);
      return true;
    }
    if (pEnd != nullptr) {
      ++nScan;
      size_t nLength = nLineBytes;
      if (cLast == '\r') --nLength;
      if (strLine.size() > nLength) strLine.resize(nLength);
      m_bCut = m_nMaxLength > 0 && nLength > m_nMaxLength;
      m_file.seek(nScan, CFileCom::FileComSeekBegin);
      return true;
    }
  }
}

bool CFileLineReader::bytesBefore(size_t nCount, std::string& strBytes) {
  strBytes.clear();
  const long nPos = m_file.pos();
  if (nPos < 0 || !EndKnown() || nPos > m_nEnd) return false;
  const long nFrom = std::max(0L, nPos - static_cast<long>(nCount));
  if (nFrom == nPos) return true;
  auto covered = [&] {
    const long nBufferEnd = m_nBufferStart + static_cast<long>(m_vecBuffer.size());
    return !m_vecBuffer.empty() && nFrom >= m_nBufferStart && nPos <= nBufferEnd;
  };
  // Before the first line: the block the next line comes from brings these
  // bytes with it, in the same read.
  if (!covered() && nPos < m_nEnd && nPos - nFrom <= kLookBehind) Fill(nPos);
  if (covered()) {
    strBytes.assign(m_vecBuffer.data() + (nFrom - m_nBufferStart),
                    static_cast<size_t>(nPos - nFrom));
    m_file.seek(nPos, CFileCom::FileComSeekBegin);
    return true;
  }
  std::string strRead(static_cast<size_t>(nPos - nFrom), '\0');
  bool bOk = m_file.seek(nFrom, CFileCom::FileComSeekBegin);
  long nDone = 0;
  while (bOk && nDone < nPos - nFrom) {
    long nRead = m_file.read(&strRead[static_cast<size_t>(nDone)], nPos - nFrom - nDone);
    if (nRead <= 0) bOk = false;
    nDone += std::max(nRead, 0L);
  }
  m_file.seek(nPos, CFileCom::FileComSeekBegin);
  if (!bOk) return false;
  strBytes.swap(strRead);
  return true;
}

}  // namespace vek
