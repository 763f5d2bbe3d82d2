/*
 * Keeps small named files in one state directory, with the directory path and a hook held in one
 * process-wide block behind a lock. Reads and writes both take the path through GetPath at the
 * start of each call, so a change made by SetPath or UseDefaultPath applies from the next call. A
 * write goes to a ".tmp" file beside the target, is flushed, and then replaces the target by
 * rename, so a reader finds either the old content or the new.
 */
#include "vek/StateDir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "vek/MutexLockUtil.h"
#include "vek/ToolUtil.h"

namespace vek {

namespace {

struct stStateDir {
  CMutexUtil lock;
  // Separate from strDir, because a path set to "" is not the default: reads then report kMissing
  // and writes fail.
  bool bSet GUARDED_BY(lock) = false;  // false: the default
  std::string strDir GUARDED_BY(lock);
  std::function<void()> beforeReplace GUARDED_BY(lock);
};

stStateDir* State() {
  // Never deleted, so the block stays valid for calls from static destructors.
  static stStateDir* const s_pState = new stStateDir();
  return s_pState;
}

// Takes the reason from errno, so it has to run before another call can change it.
std::string ErrorText(const std::string& strWhat, const std::string& strPath) {
  return strWhat + " " + strPath + ": " + strerror(errno);
}

int OpenRetrying(const std::string& strPath, int nFlags, mode_t nMode = 0) {
  int nFd;
  do {
    nFd = open(strPath.c_str(), nFlags, nMode);
  } while (nFd < 0 && errno == EINTR);
  return nFd;
}

bool WriteAll(int nFd, const std::string& strContent) {
  size_t nDone = 0;
  while (nDone < strContent.size()) {
    ssize_t nWritten = write(nFd, strContent.data() + nDone, strContent.size() - nDone);
    if (nWritten < 0 && errno == EINTR) continue;
    // A short write only advances nDone and the loop writes the rest; a result of 0 ends it, as it
    // would otherwise spin.
    if (nWritten <= 0) return false;
    nDone += static_cast<size_t>(nWritten);
  }
  return true;
}

// Makes `strDir` and its missing parents; the directory itself with mode
// 0700, since what it holds names users and addresses.
bool MakeDirs(const std::string& strDir, std::string& strError) {
  struct stat st;
  if (stat(strDir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    // stat succeeded here, so errno is set by hand for ErrorText.
    errno = ENOTDIR;
    strError = ErrorText("cannot use the state directory", strDir);
    return false;
  }
  // The search starts at 1 to pass over a leading slash: "/a/b/c" makes "/a", then "/a/b", and the
  // last part is made below with its own mode.
  for (size_t nSlash = strDir.find('/', 1); nSlash != std::string::npos;
       nSlash = strDir.find('/', nSlash + 1)) {
    std::string strParent = strDir.substr(0, nSlash);
    // EEXIST is the usual case for a parent, and also covers another process making it first.
    if (mkdir(strParent.c_str(), 0755) != 0 && errno != EEXIST) {
      strError = ErrorText("cannot make", strParent);
      return false;
    }
  }
  if (mkdir(strDir.c_str(), 0700) != 0 && errno != EEXIST) {
    strError = ErrorText("cannot make the state directory", strDir);
    return false;
  }
  return true;
}

}  // namespace

std::string CStateDir::GetPath() {
  {
    stStateDir* pState = State();
    CMutexLockUtil guard(&pState->lock);
    if (pState->bSet) return pState->strDir;
  }
  return CToolUtil::GetApplicationDirPath() + "/state";
}

void CStateDir::SetPath(const std::string& strDir) {
  // "/var/x//" becomes "/var/x", while "/" keeps its only character.
  std::string strClean = strDir;
  while (strClean.size() > 1 && strClean.back() == '/') strClean.pop_back();
  stStateDir* pState = State();
  CMutexLockUtil guard(&pState->lock);
  pState->bSet = true;
  pState->strDir = strClean;
}

void CStateDir::UseDefaultPath() {
  stStateDir* pState = State();
  CMutexLockUtil guard(&pState->lock);
  pState->bSet = false;
  pState->strDir.clear();
}

void CStateDir::SetBeforeReplaceHook(std::function<void()> hook) {
  stStateDir* pState = State();
  CMutexLockUtil guard(&pState->lock);
  pState->beforeReplace = std::move(hook);
}

bool CStateDir::IsDefaultPath() {
  stStateDir* pState = State();
  CMutexLockUtil guard(&pState->lock);
  return !pState->bSet;
}

CStateDir::ReadResult CStateDir::ReadFile(const std::string& strName, long nLimit,
                                          std::string& strContent, std::string& strError) {
  strContent.clear();
  const std::string strDir = GetPath();
  if (strDir.empty()) return kMissing;
  const std::string strPath = strDir + "/" + strName;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. With O_NOFOLLOW a symbolic
  // link as the last component fails, which gives kFailed and not kMissing.
  int nFd = OpenRetrying(strPath, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (nFd < 0) {
    if (errno == ENOENT) return kMissing;
    strError = ErrorText("cannot open", strPath);
    return kFailed;
  }
  struct stat st;
  ReadResult eResult = kRead;
  // Examines the open descriptor rather than the path, so the file checked is the file read.
  if (fstat(nFd, &st) != 0) {
    strError = ErrorText("cannot examine", strPath);
    eResult = kFailed;
  } else if (!S_ISREG(st.st_mode)) {
    strError = strPath + " is not a regular file";
    eResult = kFailed;
  } else if (st.st_size > nLimit) {
    strError = strPath + " is larger than " + std::to_string(nLimit) + " bytes";
    eResult = kFailed;
  }
  char szChunk[65536];
  while (eResult == kRead) {
    ssize_t nRead = read(nFd, szChunk, sizeof(szChunk));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead < 0) {
      strError = ErrorText("cannot read", strPath);
      eResult = kFailed;
    } else if (nRead == 0) {
      break;
    } else if (static_cast<long>(strContent.size()) + nRead > nLimit) {
      strError = strPath + " is larger than " + std::to_string(nLimit) + " bytes";
      eResult = kFailed;
    } else {
      strContent.append(szChunk, static_cast<size_t>(nRead));
    }
  }
  close(nFd);
  // A failure part way through must not hand out the beginning of the file.
  if (eResult != kRead) strContent.clear();
  return eResult;
}

bool CStateDir::WriteFile(const std::string& strName, const std::string& strContent,
                          std::string& strError) {
  const std::string strDir = GetPath();
  if (strDir.empty()) {
    strError = "no state directory";
    return false;
  }
  if (!MakeDirs(strDir, strError)) return false;
  const std::string strPath = strDir + "/" + strName;
  const std::string strTemp = strPath + ".tmp";
  // O_TRUNC lets a temporary file left by an interrupted write be used again.
  int nFd = OpenRetrying(strTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (nFd < 0) {
    strError = ErrorText("cannot create", strTemp);
    return false;
  }
  bool bOk = WriteAll(nFd, strContent);
  if (!bOk) strError = ErrorText("cannot write", strTemp);
  // Flushed before the rename; otherwise a crash could leave the final name on incomplete content.
  if (bOk && fsync(nFd) != 0) {
    strError = ErrorText("cannot flush", strTemp);
    bOk = false;
  }
  if (close(nFd) != 0 && bOk) {
    strError = ErrorText("cannot write", strTemp);
    bOk = false;
  }
  if (bOk) {
    std::function<void()> beforeReplace;
    {
      stStateDir* pState = State();
      CMutexLockUtil guard(&pState->lock);
      // Copied under the lock and called without it, so the hook can itself call CStateDir
      // methods, which take the lock.
      beforeReplace = pState->beforeReplace;
    }
    if (beforeReplace) beforeReplace();
  }
  if (bOk && rename(strTemp.c_str(), strPath.c_str()) != 0) {
    strError = ErrorText("cannot rename " + strTemp + " to", strPath);
    bOk = false;
  }
  if (!bOk) {
    unlink(strTemp.c_str());
    return false;
  }
  // The rename itself reaches the disk only with its directory.
  int nDirFd = OpenRetrying(strDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on the new content is already in place, so false means only that the rename may not
  // survive a crash.
  if (nDirFd < 0) {
    strError = ErrorText("cannot open", strDir);
    return false;
  }
  bOk = fsync(nDirFd) == 0;
  if (!bOk) strError = ErrorText("cannot flush", strDir);
  close(nDirFd);
  return bOk;
}

}  // namespace vek
