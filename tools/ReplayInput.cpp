#include "ReplayInput.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

const size_t kStreamBuffer = 1 << 20;

std::string DisplayName(const std::string& strPath) {
  return strPath == "-" ? "standard input" : strPath;
}

// The name of the compression whose magic bytes start `pHead`, or null.
const char* CompressionName(const unsigned char* pHead, size_t nSize) {
  if (nSize >= 2 && pHead[0] == 0x1f && pHead[1] == 0x8b) return "gzip";
  if (nSize >= 3 && memcmp(pHead, "BZh", 3) == 0) return "bzip2";
  if (nSize >= 6 && memcmp(pHead,
                           "\xfd"
                           "7zXZ\0",
                           6) == 0)
    return "xz";
  if (nSize >= 4 && memcmp(pHead, "\x28\xb5\x2f\xfd", 4) == 0) return "zstd";
  return nullptr;
}

}  // namespace

CReplayInput::~CReplayInput() {
  CloseCurrent();
  free(m_pLine);
}

bool CReplayInput::Open(const std::vector<std::string>& vecPaths, std::string& strError) {
  m_vecPaths = vecPaths;
  m_nNext = 0;
  long long nTotal = 0;
  for (const std::string& strPath : vecPaths) {
    if (strPath == "-") {
      nTotal = -1;
      continue;
    }
    FILE* pFile = fopen(strPath.c_str(), "rb");
    if (pFile == nullptr) {
      strError = "cannot read " + strPath + ": " + strerror(errno);
      return false;
    }
    struct stat st;
    if (fstat(fileno(pFile), &st) != 0 || S_ISDIR(st.st_mode)) {
      fclose(pFile);
      strError = "cannot read " + strPath + ": it is a directory, not a log file";
      return false;
    }
    if (S_ISREG(st.st_mode)) {
      if (nTotal >= 0) nTotal += st.st_size;
      unsigned char szHead[6] = {0};
      size_t nHead = fread(szHead, 1, sizeof(szHead), pFile);
      if (const char* pszKind = CompressionName(szHead, nHead)) {
        fclose(pFile);
        strError = strPath + " is compressed (" + pszKind +
                   "); uncompress it and pass it on standard input, e.g. zcat " + strPath +
                   " | crackhost replay -";
        return false;
      }
    } else {
      nTotal = -1;
    }
    fclose(pFile);
  }
  m_nTotalBytes = nTotal;
  return true;
}

bool CReplayInput::OpenJournal(const std::string& strPath, std::string& strError) {
  m_pJournal.reset(new CJournalReplayInput());
  if (m_pJournal->Open(strPath, strError)) return true;
  m_pJournal.reset();
  return false;
}

bool CReplayInput::OpenNext(std::string& strError) {
  const std::string& strPath = m_vecPaths[m_nNext++];
  m_strCurrent = strPath;
  if (strPath == "-") {
    m_pFile = stdin;
  } else {
    m_pFile = fopen(strPath.c_str(), "rb");
    if (m_pFile == nullptr) {
      strError = "cannot read " + strPath + ": " + strerror(errno);
      return false;
    }
  }
  m_vecBuffer.resize(kStreamBuffer);
  setvbuf(m_pFile, m_vecBuffer.data(), _IOFBF, m_vecBuffer.size());
  return true;
}

void CReplayInput::CloseCurrent() {
  if (m_pFile != nullptr && m_pFile != stdin) fclose(m_pFile);
  m_pFile = nullptr;
}

bool CReplayInput::ReadBatch(size_t nMaxLines, std::string& strBatch, size_t& nLines,
                             std::string& strError) {
  nLines = 0;
  if (m_pJournal) {
    size_t nBefore = strBatch.size();
    if (!m_pJournal->ReadBatch(nMaxLines, strBatch, nLines, strError)) return false;
    m_nLines += static_cast<long long>(nLines);
    m_nBytes += static_cast<long long>(strBatch.size() - nBefore);
    return true;
  }
  while (nLines < nMaxLines) {
    if (m_pFile == nullptr) {
      if (m_nNext >= m_vecPaths.size()) return true;
      if (!OpenNext(strError)) return false;
    }
    errno = 0;
    ssize_t nRead = getline(&m_pLine, &m_nLineCapacity, m_pFile);
    if (nRead < 0) {
      if (ferror(m_pFile)) {
        int nErrno = errno;
        strError = "cannot read " + DisplayName(m_strCurrent) + ": " + strerror(nErrno);
        clearerr(m_pFile);
        errno = nErrno;
        return false;
      }
      CloseCurrent();
      continue;
    }
    strBatch.append(m_pLine, static_cast<size_t>(nRead));
    if (strBatch.back() != '\n') strBatch += '\n';
    ++nLines;
    ++m_nLines;
    m_nBytes += nRead;
  }
  return true;
}
