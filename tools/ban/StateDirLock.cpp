/*
 * Keeps a state directory to one process with flock on a file in it. The lock alone decides; the
 * file staying behind or an old pid in it means nothing. Acquire keeps the descriptor open as long
 * as the lock is to last, Release closes it, and IsHeld probes through a descriptor of its own.
 */
#include "ban/StateDirLock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string LockPath(const std::string& strDir) { return strDir + "/run.lock"; }

pid_t ReadPid(int nFd) {
  char szText[32] = {};
  // Reading one byte less than the buffer leaves a terminating zero for strtol.
  ssize_t nRead = pread(nFd, szText, sizeof(szText) - 1, 0);
  if (nRead <= 0) return 0;
  return static_cast<pid_t>(strtol(szText, nullptr, 10));
}

}  // namespace

bool CStateDirLock::Acquire(const std::string& strDir, std::string& strError) {
  // flock treats a second open of the file as a rival even within one process, so a lock this
  // object still held would refuse the new one.
  Release();
  std::string strPath = LockPath(strDir);
  int nFd = open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (nFd < 0) {
    strError = "cannot open " + strPath + ": " + strerror(errno);
    return false;
  }
  if (flock(nFd, LOCK_EX | LOCK_NB) != 0) {
    pid_t nPid = ReadPid(nFd);
    close(nFd);
    strError = "another crackhost run --ban uses the state in " + strDir +
               (nPid > 0 ? " (pid " + std::to_string(nPid) + ")" : std::string());
    return false;
  }
  std::string strPid = std::to_string(getpid()) + "\n";
  // Done only once the lock is held; truncating earlier would wipe the holder's pid.
  if (ftruncate(nFd, 0) != 0 ||
      pwrite(nFd, strPid.data(), strPid.size(), 0) != static_cast<ssize_t>(strPid.size())) {
    strError = "cannot write " + strPath + ": " + strerror(errno);
    close(nFd);
    return false;
  }
  m_nFd = nFd;
  return true;
}

void CStateDirLock::Release() {
  if (m_nFd < 0) return;
  close(m_nFd);
  m_nFd = -1;
}

bool CStateDirLock::IsHeld(const std::string& strDir, pid_t& nPid) {
  nPid = 0;
  int nFd = open(LockPath(strDir).c_str(), O_RDONLY | O_CLOEXEC);
  if (nFd < 0) return false;
  // Only EWOULDBLOCK means that another holds the lock; other failures count as not held.
  bool bHeld = flock(nFd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (bHeld) nPid = ReadPid(nFd);
  close(nFd);
  return bHeld;
}
