#include "vek/FileCom.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vek/FileSystemRoot.h"

namespace vek {

CFileCom::CFileCom(const std::string& strPath) : m_strPath(strPath), m_nFd(-1) {}

CFileCom::~CFileCom() { close(); }

bool CFileCom::open(FileComOpenFlag eFlag) {
  if (m_nFd >= 0) return false;
  int nFlags = O_CLOEXEC;
  switch (eFlag) {
    case FileComOpenRead:
      nFlags |= O_RDONLY;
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
  std::string strResolved = CFileSystemRoot::Resolve(m_strPath);
  int nFd;
  do {
    nFd = ::open(strResolved.c_str(), nFlags, 0644);
  } while (nFd < 0 && errno == EINTR);
  if (nFd < 0) return false;
  m_nFd = nFd;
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

bool CFileCom::seek(long nOffset, FileComSeekFlag eFlag) {
  if (m_nFd < 0) return false;
  int nWhence;
  switch (eFlag) {
    case FileComSeekBegin:
      nWhence = SEEK_SET;
      break;
    case FileComSeekCurrent:
      nWhence = SEEK_CUR;
      break;
    case FileComSeekEnd:
      nWhence = SEEK_END;
      break;
    default:
      return false;
  }
  return lseek(m_nFd, static_cast<off_t>(nOffset), nWhence) >= 0;
}

long CFileCom::pos() const {
  if (m_nFd < 0) return -1;
  off_t nPos = lseek(m_nFd, 0, SEEK_CUR);
  return nPos < 0 ? -1 : static_cast<long>(nPos);
}

long CFileCom::read(char* pBuffer, long nSize) {
  if (m_nFd < 0 || nSize < 0 || (pBuffer == nullptr && nSize > 0)) return -1;
  ssize_t nRead;
  do {
    nRead = ::read(m_nFd, pBuffer, static_cast<size_t>(nSize));
  } while (nRead < 0 && errno == EINTR);
  return static_cast<long>(nRead);
}

bool CFileCom::write(const char* pBuffer, long nSize) {
  if (m_nFd < 0 || nSize < 0 || (pBuffer == nullptr && nSize > 0)) return false;
  long nDone = 0;
  while (nDone < nSize) {
    ssize_t nWritten =
        ::write(m_nFd, pBuffer + nDone, static_cast<size_t>(nSize - nDone));
    if (nWritten < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    nDone += static_cast<long>(nWritten);
  }
  return true;
}

}  // namespace vek
