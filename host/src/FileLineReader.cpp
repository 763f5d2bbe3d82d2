#include "vek/FileLineReader.h"

#include <string.h>

#include <algorithm>

namespace vek {

namespace {

constexpr long kChunkSize = 8192;
// Most log lines are a few hundred bytes: the first read of a line asks for
// no more, since every byte read is copied, and the reader is made afresh
// for each line.
constexpr long kFirstChunkSize = 512;

}  // namespace

CFileLineReader::CFileLineReader(CFileCom& file) : m_file(file) {}

void CFileLineReader::SetMaxLineLength(size_t nMaxLength) { m_nMaxLength = nMaxLength; }

bool CFileLineReader::readLine(std::string& strLine) {
  strLine.clear();
  long nStart = m_file.pos();
  if (nStart < 0) return false;
  // Only what the file held when the read began: a device or a pipe at the
  // path (size 0) gives nothing instead of reading for ever.
  long nEndOfFile = m_file.size();
  if (nEndOfFile < 0) return false;
  char szChunk[kChunkSize];
  long nScanned = 0;  // bytes of the line seen so far, line end excluded
  char cLast = '\0';  // the last byte seen, to strip a "\r" before "\n"
  for (long nChunk = kFirstChunkSize;; nChunk = kChunkSize) {
    long nWant = std::min(nChunk, nEndOfFile - (nStart + nScanned));
    long nRead = nWant > 0 ? m_file.read(szChunk, nWant) : 0;
    if (nRead < 0) {
      m_file.seek(nStart, CFileCom::FileComSeekBegin);
      strLine.clear();
      return false;
    }
    if (nRead == 0) {
      if (m_nMaxLength > 0 && static_cast<size_t>(nScanned) > m_nMaxLength) {
        // Waiting for the end of an overlong line could take forever: hand
        // out its start now; the position stays at the end of the file.
        return true;
      }
      m_file.seek(nStart, CFileCom::FileComSeekBegin);
      strLine.clear();
      return false;
    }
    const char* pEnd = static_cast<const char*>(memchr(szChunk, '\n', nRead));
    long nTake = pEnd != nullptr ? pEnd - szChunk : nRead;
    size_t nRoom = m_nMaxLength == 0 ? static_cast<size_t>(nTake) : m_nMaxLength - strLine.size();
    strLine.append(szChunk, std::min(static_cast<size_t>(nTake), nRoom));
    if (nTake > 0) cLast = szChunk[nTake - 1];
    nScanned += nTake;
    if (pEnd != nullptr) {
      if (!m_file.seek(nStart + nScanned + 1, CFileCom::FileComSeekBegin)) {
        m_file.seek(nStart, CFileCom::FileComSeekBegin);
        strLine.clear();
        return false;
      }
      size_t nLength = static_cast<size_t>(nScanned);
      if (cLast == '\r') --nLength;
      if (strLine.size() > nLength) strLine.resize(nLength);
      return true;
    }
  }
}

}  // namespace vek
