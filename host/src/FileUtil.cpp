/*
 * Tests, measures and reads files by path, each in a single call that leaves no descriptor open.
 * Paths go through CRootResolver, except in ReadOperatorFile, which opens the path as given on the
 * host. Both readers hold the content to the caller's limit, checked against the reported size
 * first and again as bytes arrive, and leave the content empty on failure.
 */
#include "vek/FileUtil.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "vek/FileCom.h"
#include "RootResolver.h"

namespace vek {

namespace {

bool StatPath(const std::string& strPath, struct stat& st) {
  if (strPath.empty()) return false;
  return CRootResolver::Stat(strPath, st);
}

}  // namespace

bool CFileUtil::IsFile(const std::string& strPath) {
  struct stat st;
  return StatPath(strPath, st) && S_ISREG(st.st_mode);
}

bool CFileUtil::IsDir(const std::string& strPath) {
  struct stat st;
  return StatPath(strPath, st) && S_ISDIR(st.st_mode);
}

bool CFileUtil::ReadFullFile(const std::string& strPath, std::string& strContent, long nLimit) {
  strContent.clear();
  CFileCom file(strPath);
  if (!file.open(CFileCom::FileComOpenRead)) return false;
  long nSize = file.size();
  if (nSize < 0 || nSize > nLimit) return false;
  strContent.reserve(static_cast<size_t>(nSize));
  char szChunk[65536];
  // Reads up to the end of the file, not up to nSize: a file that reports size 0 but yields bytes
  // is still read whole.
  for (;;) {
    long nRead = file.read(szChunk, sizeof(szChunk));
    if (nRead == 0) return true;
    // The size checked above can grow while the file is read.
    if (nRead < 0 || static_cast<long>(strContent.size()) + nRead > nLimit) {
      strContent.clear();
      return false;
    }
    strContent.append(szChunk, static_cast<size_t>(nRead));
  }
}

// Both figures come from one descriptor, so they describe the same file even if the path is
// replaced meanwhile. The outputs are written only when both calls succeed.
bool CFileUtil::ProbeFileSize(const std::string& strPath, long& nStatSize, long& nEndOffset) {
  if (strPath.empty()) return false;
  int nFd = CRootResolver::Open(strPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
  if (nFd < 0) return false;
  struct stat st;
  bool bOk = fstat(nFd, &st) == 0;
  off_t nEnd = bOk ? lseek(nFd, 0, SEEK_END) : -1;
  close(nFd);
  if (!bOk || nEnd < 0) return false;
  nStatSize = static_cast<long>(st.st_size);
  nEndOffset = static_cast<long>(nEnd);
  return true;
}

bool CFileUtil::ReadOperatorFile(const std::string& strPath, long nLimit, std::string& strContent,
                                 bool& bMissing, std::string& strError) {
  strContent.clear();
  bMissing = false;
  int nFd;
  do {
    // O_NONBLOCK keeps the open from waiting on a named pipe without a writer; the file type check
    // below then turns the pipe down.
    nFd = open(strPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (nFd < 0 && errno == EINTR);
  if (nFd < 0) {
    // Only ENOENT counts as missing, so a caller can tell an absent file from one that is there
    // but cannot be opened.
    bMissing = errno == ENOENT;
    strError = strerror(errno);
    return false;
  }
  const std::string strTooLarge = "it is larger than " + std::to_string(nLimit / 1024) + " KiB";
  struct stat st;
  bool bOk = fstat(nFd, &st) == 0;
  if (!bOk) {
    strError = strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    strError = "it is a directory";
    bOk = false;
  } else if (!S_ISREG(st.st_mode)) {
    strError = "it is not a regular file";
    bOk = false;
  } else if (st.st_size > nLimit) {
    strError = strTooLarge;
    bOk = false;
  }
  char szChunk[65536];
  while (bOk) {
    ssize_t nRead = read(nFd, szChunk, sizeof(szChunk));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) {
      strError = strerror(errno);
      bOk = false;
    } else if (nRead == 0) {
      break;
    } else if (static_cast<long>(strContent.size()) + nRead > nLimit) {
      strError = strTooLarge;
      bOk = false;
    } else {
      strContent.append(szChunk, static_cast<size_t>(nRead));
    }
  }
  close(nFd);
  if (!bOk) strContent.clear();
  return bOk;
}

}  // namespace vek
