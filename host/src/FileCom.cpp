#include "vek/FileCom.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "RootResolver.h"

namespace vek {

CFileCom::CFileCom(const std::string& strPath) : m_strPath(strPath), m_nFd(-1) {}

CFileCom::~CFileCom() { close(); }

bool CFileCom::open(FileComOpenFlag eFlag) {
  if (m_nFd >= 0) return false;
  int nFlags = O_CLOEXEC;
  switch (eFlag) {
    case FileComOpenRead:
      // Without a writer, opening a named pipe would wait for one for ever;
      // for a regular file the flag changes nothing.
      nFlags |= O_RDONLY | O_NONBLOCK;
      break;
    case FileComOpenWrite:
      nFlags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case FileComOpenAppend:
      nFlags |= O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      return false;
  }
  int nFd = CRootResolver::Open(m_strPath, nFlags, 0644);
  if (nFd < 0) return false;
  m_nFd = nFd;
  m_nPos = 0;
  m_bPosKnown = true;
  m_bOffsetStale = false;
  m_nBytesRead = 0;
  m_nReadCalls = 0;
  return true;
}

bool CFileCom::isOpen() const { return m_nFd >= 0; }

void CFileCom::close() {
  if (m_nFd < 0) return;
  // Not retried on EINTR: Linux releases the descriptor in any case.
  ::close(m_nFd);
  m_nFd = -1;
}

long CFileCom::size() const {
  if (m_nFd < 0) return -1;
  struct stat st;
  if (fstat(m_nFd, &st) != 0) return -1;
  return static_cast<long>(st.st_size);
}

bool CFileCom::status(stFileStatus& status) const {
  if (m_nFd < 0) return false;
  struct stat st;
  if (fstat(m_nFd, &st) != 0) return false;
  status.bRegular = S_ISREG(st.st_mode);
  status.nSize = static_cast<long>(st.st_size);
  status.nDevice = static_cast<unsigned long>(st.st_dev);
  status.nInode = static_cast<unsigned long>(st.st_ino);
  status.nLinks = static_cast<unsigned long>(st.st_nlink);
  status.nModifiedNs =
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

bool CFileCom::seek(long nOffset, FileComSeekFlag eFlag) {
  if (m_nFd < 0) return false;
  long nBase;
  switch (eFlag) {
    case FileComSeekBegin:
      nBase = 0;
      break;
    case FileComSeekCurrent:
      nBase = pos();
      if (nBase < 0) return false;
      break;
    case FileComSeekEnd:
      nBase = size();
      if (nBase < 0) return false;
      break;
    default:
      return false;
  }
  if (nOffset < 0 && nBase < -nOffset) return false;  // before the start
  if (nOffset > 0 && nBase > LONG_MAX - nOffset) return false;
  m_nPos = nBase + nOffset;
  m_bPosKnown = true;
  m_bOffsetStale = true;
  return true;
}

long CFileCom::pos() const {
  if (m_nFd < 0) return -1;
  if (m_bPosKnown) return m_nPos;
  off_t nPos = lseek(m_nFd, 0, SEEK_CUR);
  return nPos < 0 ? -1 : static_cast<long>(nPos);
}

bool CFileCom::SyncOffset() {
  if (!m_bOffsetStale) return true;
  if (lseek(m_nFd, static_cast<off_t>(m_nPos), SEEK_SET) < 0) return false;
  m_bOffsetStale = false;
  return true;
}

long CFileCom::read(char* pBuffer, long nSize) {
  if (m_nFd < 0 || nSize < 0 || (pBuffer == nullptr && nSize > 0)) return -1;
  if (!m_bPosKnown) {
    long nPos = pos();
    if (nPos < 0) return -1;
    m_nPos = nPos;
    m_bPosKnown = true;
  }
  ssize_t nRead;
  do {
    // After a seek, pread reads at the new position without moving the
    // descriptor there first; it fails on a pipe, as the seek would have.
    nRead = m_bOffsetStale
                ? pread(m_nFd, pBuffer, static_cast<size_t>(nSize), static_cast<off_t>(m_nPos))
                : ::read(m_nFd, pBuffer, static_cast<size_t>(nSize));
  } while (nRead < 0 && errno == EINTR);
  ++m_nReadCalls;
  if (nRead > 0) {
    m_nPos += static_cast<long>(nRead);
    m_nBytesRead += nRead;
  }
  return static_cast<long>(nRead);
}

long CFileCom::nextData(long nOffset) {
  if (m_nFd < 0 || nOffset < 0) return nOffset;
  if (!m_bPosKnown) {
    // The position lives in the descriptor's offset, which lseek moves.
    long nPos = pos();
    if (nPos < 0) return nOffset;
    m_nPos = nPos;
    m_bPosKnown = true;
  }
  off_t nData = lseek(m_nFd, static_cast<off_t>(nOffset), SEEK_DATA);
  int nError = errno;
  m_bOffsetStale = true;
  if (nData >= 0) return static_cast<long>(nData);
  if (nError == ENXIO) {
    // No data at or after the offset: a hole up to the end, or the offset
    // at or past the end.
    long nSize = size();
    return nSize > nOffset ? nSize : nOffset;
  }
  return nOffset;  // EINVAL: a file system that keeps no holes apart
}

bool CFileCom::write(const char* pBuffer, long nSize) {
  if (m_nFd < 0 || nSize < 0 || (pBuffer == nullptr && nSize > 0)) return false;
  if (!SyncOffset()) return false;
  // An appending write moves the offset to the end first: ask the system
  // for the position afterwards.
  m_bPosKnown = false;
  long nDone = 0;
  while (nDone < nSize) {
    ssize_t nWritten = ::write(m_nFd, pBuffer + nDone, static_cast<size_t>(nSize - nDone));
    if (nWritten < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    nDone += static_cast<long>(nWritten);
  }
  return true;
}

}  // namespace vek
