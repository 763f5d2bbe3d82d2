#include "RootResolver.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include "vek/MutexLockUtil.h"

#if defined(SYS_openat2) && defined(RESOLVE_IN_ROOT)
#define VEK_HAVE_OPENAT2 1
#else
#define VEK_HAVE_OPENAT2 0
#endif

namespace vek {

namespace {

// Links followed in one resolution at most, as the kernel allows.
const int kMaxLinks = 40;
// Tries of openat2 when it reports a rename or mount that raced with it.
const int kMaxRaceRetries = 16;

// The root directory, open while a root is set and some path was resolved
// under it; shared with the calls using it, so that a new root set
// meanwhile closes it only after them.
struct stRootDir {
  int nFd = -1;
  ~stRootDir() {
    if (nFd >= 0) close(nFd);
  }
};

struct stResolverState {
  CMutexUtil lock;
  std::string strRoot GUARDED_BY(lock);     // empty: the real root
  std::string strHostDir GUARDED_BY(lock);  // empty: none
  std::shared_ptr<stRootDir> pRootDir GUARDED_BY(lock);
  bool bWalkOnly GUARDED_BY(lock) = false;
};

stResolverState* State() {
  static stResolverState* const s_pState = new stResolverState();
  return s_pState;
}

// Set once openat2 answered ENOSYS: the walk from then on.
std::atomic<bool> g_bNoOpenat2{false};

std::string WithoutTrailingSlashes(const std::string& strPath) {
  std::string strClean = strPath;
  while (!strClean.empty() && strClean.back() == '/') strClean.pop_back();
  return strClean;
}

// True when `strPath` is the directory `strDir` (not empty) or below it.
bool IsUnder(const std::string& strPath, const std::string& strDir) {
  return !strDir.empty() && strPath.compare(0, strDir.size(), strDir) == 0 &&
         (strPath.size() == strDir.size() || strPath[strDir.size()] == '/');
}

// How a path reaches the system.
enum eRoute { kDirect, kInRoot, kNoRoot };

// kInRoot with `pRoot` the open root directory and `bWalk` whether to walk;
// kNoRoot (errno set) when the root cannot be opened.
eRoute Route(const std::string& strPath, std::shared_ptr<stRootDir>& pRoot, bool& bWalk) {
  if (strPath.empty() || strPath[0] != '/') return kDirect;
  stResolverState* pState = State();
  CMutexLockUtil guard(&pState->lock);
  if (pState->strRoot.empty() || IsUnder(strPath, pState->strHostDir)) return kDirect;
  if (!pState->pRootDir) {
    int nFd;
    do {
      nFd = open(pState->strRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (nFd < 0 && errno == EINTR);
    if (nFd < 0) return kNoRoot;  // not kept: it may appear later
    pState->pRootDir = std::make_shared<stRootDir>();
    pState->pRootDir->nFd = nFd;
  }
  pRoot = pState->pRootDir;
  bWalk = pState->bWalkOnly || g_bNoOpenat2.load(std::memory_order_relaxed);
  return kInRoot;
}

int OpenAt(int nDirFd, const char* pszName, int nFlags, mode_t nMode) {
  int nFd;
  do {
    nFd = openat(nDirFd, pszName, nFlags, nMode);
  } while (nFd < 0 && errno == EINTR);
  return nFd;
}

// The directories a walk went into, below the root, each open; closed on
// destruction.
class CWalkStack {
 public:
  explicit CWalkStack(int nRootFd) : m_nRootFd(nRootFd) {}
  ~CWalkStack() { Clear(); }
  CWalkStack(const CWalkStack&) = delete;
  CWalkStack& operator=(const CWalkStack&) = delete;

  int Current() const { return m_vecFds.empty() ? m_nRootFd : m_vecFds.back(); }
  void Push(int nFd) { m_vecFds.push_back(nFd); }
  // "..": up one directory, never above the root.
  void Up() {
    if (m_vecFds.empty()) return;
    close(m_vecFds.back());
    m_vecFds.pop_back();
  }
  // Back at the root, as after an absolute link.
  void Clear() {
    for (int nFd : m_vecFds) close(nFd);
    m_vecFds.clear();
  }

 private:
  const int m_nRootFd;
  std::vector<int> m_vecFds;
};

// Puts the components of `strPath` on `vecTodo`, the next one last.
void PushComponents(const std::string& strPath, std::vector<std::string>& vecTodo) {
  std::vector<std::string> vecParts;
  size_t nAt = 0;
  while (nAt <= strPath.size()) {
    size_t nSlash = strPath.find('/', nAt);
    if (nSlash == std::string::npos) nSlash = strPath.size();
    vecParts.push_back(strPath.substr(nAt, nSlash - nAt));
    nAt = nSlash + 1;
  }
  // A leading "/" gives an empty first part, which the caller handles; an
  // empty last part (a trailing "/") stands for the directory itself.
  for (size_t i = vecParts.size(); i-- > 0;) vecTodo.push_back(vecParts[i]);
}

// Reads the link `strName` in `nDirFd` into `strTarget`; false (errno set)
// when it cannot be read or is empty.
bool ReadLink(int nDirFd, const std::string& strName, std::string& strTarget) {
  char szTarget[PATH_MAX];
  ssize_t nLen = readlinkat(nDirFd, strName.c_str(), szTarget, sizeof(szTarget));
  if (nLen < 0) return false;
  if (static_cast<size_t>(nLen) >= sizeof(szTarget)) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (nLen == 0) {
    errno = ENOENT;
    return false;
  }
  strTarget.assign(szTarget, static_cast<size_t>(nLen));
  return true;
}

// The walk that stands in for openat2 with RESOLVE_IN_ROOT: every component
// opened without following a link; a link read and its target walked in its
// place, an absolute one from the root.
int WalkOpen(int nRootFd, const std::string& strPath, int nFlags, mode_t nMode) {
  CWalkStack stack(nRootFd);
  std::vector<std::string> vecTodo;
  PushComponents(strPath, vecTodo);
  vecTodo.pop_back();  // the empty part before the leading "/"
  int nLinks = 0;
  // Follows the link `strName` of the current directory: its target takes
  // its place among the components still to walk.
  auto follow = [&](const std::string& strName) {
    if (++nLinks > kMaxLinks) {
      errno = ELOOP;
      return false;
    }
    std::string strTarget;
    if (!ReadLink(stack.Current(), strName, strTarget)) {
      // No longer a link: changed under the walk; look at it again.
      if (errno != EINVAL) return false;
      vecTodo.push_back(strName);
      return true;
    }
    if (strTarget[0] == '/') stack.Clear();
    PushComponents(strTarget, vecTodo);
    if (strTarget[0] == '/') vecTodo.pop_back();
    return true;
  };
  if (vecTodo.empty()) vecTodo.push_back("");
  while (!vecTodo.empty()) {
    const std::string strName = vecTodo.back();
    vecTodo.pop_back();
    const bool bLast = vecTodo.empty();
    const bool bSelf = strName.empty() || strName == ".";
    if (strName == "..") stack.Up();
    if (!bLast) {
      if (bSelf || strName == "..") continue;
      int nFd = OpenAt(stack.Current(), strName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
      if (nFd < 0) return -1;
      struct stat st;
      if (fstat(nFd, &st) != 0) {
        int nError = errno;
        close(nFd);
        errno = nError;
        return -1;
      }
      if (S_ISLNK(st.st_mode)) {
        close(nFd);
        if (!follow(strName)) return -1;
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        close(nFd);
        errno = ENOTDIR;
        return -1;
      }
      stack.Push(nFd);
      continue;
    }
    if (bSelf || strName == "..") return OpenAt(stack.Current(), ".", nFlags, nMode);
    const bool bFollowLast = (nFlags & O_NOFOLLOW) == 0;
    int nFd = OpenAt(stack.Current(), strName.c_str(), nFlags | O_NOFOLLOW, nMode);
    if (nFd < 0) {
      // A link where the last component was to be followed: O_NOFOLLOW
      // refuses it with ELOOP, or with ENOTDIR when a directory was asked.
      if ((errno != ELOOP && errno != ENOTDIR) || !bFollowLast) return -1;
      const int nError = errno;
      struct stat st;
      if (fstatat(stack.Current(), strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISLNK(st.st_mode)) {
        errno = nError;
        return -1;
      }
      if (!follow(strName)) return -1;
      continue;
    }
    if ((nFlags & O_PATH) != 0 && bFollowLast) {
      // O_PATH opens a link itself instead of failing.
      struct stat st;
      if (fstat(nFd, &st) == 0 && S_ISLNK(st.st_mode)) {
        close(nFd);
        if (!follow(strName)) return -1;
        continue;
      }
    }
    return nFd;
  }
  errno = ENOENT;
  return -1;
}

#if VEK_HAVE_OPENAT2
// openat2 with RESOLVE_IN_ROOT; -1 with errno ENOSYS where the system has
// none. Magic links (/proc/<pid>/fd and the like) would lead anywhere: none
// is followed.
int OpenInRoot(int nRootFd, const std::string& strPath, int nFlags, mode_t nMode) {
  struct open_how how = {};
  how.flags = static_cast<unsigned long long>(static_cast<unsigned int>(nFlags));
  if ((nFlags & O_CREAT) != 0 || (nFlags & O_TMPFILE) == O_TMPFILE) how.mode = nMode;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  long nFd = -1;
  for (int nTry = 0; nTry < kMaxRaceRetries; ++nTry) {
    nFd = syscall(SYS_openat2, nRootFd, strPath.c_str(), &how, sizeof(how));
    if (nFd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  return static_cast<int>(nFd);
}
#endif

int OpenUnderRoot(const stRootDir& root, bool bWalk, const std::string& strPath, int nFlags,
                  mode_t nMode) {
#if VEK_HAVE_OPENAT2
  if (!bWalk) {
    int nFd = OpenInRoot(root.nFd, strPath, nFlags, nMode);
    if (nFd >= 0 || errno != ENOSYS) return nFd;
    g_bNoOpenat2.store(true, std::memory_order_relaxed);
  }
#else
  (void)bWalk;
#endif
  return WalkOpen(root.nFd, strPath, nFlags, nMode);
}

// fstat of the path opened with O_PATH and `nExtraFlags`.
bool StatUnderRoot(const stRootDir& root, bool bWalk, const std::string& strPath, int nExtraFlags,
                   struct stat& st) {
  int nFd = OpenUnderRoot(root, bWalk, strPath, O_PATH | O_CLOEXEC | nExtraFlags, 0);
  if (nFd < 0) return false;
  bool bOk = fstat(nFd, &st) == 0;
  int nError = errno;
  close(nFd);
  errno = nError;
  return bOk;
}

}  // namespace

int CRootResolver::Open(const std::string& strPath, int nFlags, mode_t nMode) {
  std::shared_ptr<stRootDir> pRoot;
  bool bWalk = false;
  switch (Route(strPath, pRoot, bWalk)) {
    case kDirect:
      return OpenAt(AT_FDCWD, strPath.c_str(), nFlags, nMode);
    case kInRoot:
      return OpenUnderRoot(*pRoot, bWalk, strPath, nFlags, nMode);
    default:
      return -1;
  }
}

bool CRootResolver::Stat(const std::string& strPath, struct stat& st) {
  std::shared_ptr<stRootDir> pRoot;
  bool bWalk = false;
  switch (Route(strPath, pRoot, bWalk)) {
    case kDirect:
      return stat(strPath.c_str(), &st) == 0;
    case kInRoot:
      return StatUnderRoot(*pRoot, bWalk, strPath, 0, st);
    default:
      return false;
  }
}

bool CRootResolver::LinkStat(const std::string& strPath, struct stat& st) {
  std::shared_ptr<stRootDir> pRoot;
  bool bWalk = false;
  switch (Route(strPath, pRoot, bWalk)) {
    case kDirect:
      return lstat(strPath.c_str(), &st) == 0;
    case kInRoot:
      return StatUnderRoot(*pRoot, bWalk, strPath, O_NOFOLLOW, st);
    default:
      return false;
  }
}

DIR* CRootResolver::OpenDir(const std::string& strPath) {
  if (IsDirect(strPath)) return opendir(strPath.c_str());
  int nFd = Open(strPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (nFd < 0) return nullptr;
  DIR* pDir = fdopendir(nFd);
  if (pDir == nullptr) {
    int nError = errno;
    close(nFd);
    errno = nError;
  }
  return pDir;
}

bool CRootResolver::IsDirect(const std::string& strPath) {
  if (strPath.empty() || strPath[0] != '/') return true;
  stResolverState* pState = State();
  CMutexLockUtil guard(&pState->lock);
  return pState->strRoot.empty() || IsUnder(strPath, pState->strHostDir);
}

void CRootResolver::SetRoot(const std::string& strRoot) {
  std::string strClean = WithoutTrailingSlashes(strRoot);
  stResolverState* pState = State();
  CMutexLockUtil guard(&pState->lock);
  pState->strRoot = strClean;
  pState->pRootDir.reset();
}

std::string CRootResolver::GetRoot() {
  stResolverState* pState = State();
  CMutexLockUtil guard(&pState->lock);
  return pState->strRoot.empty() ? "/" : pState->strRoot;
}

void CRootResolver::SetHostDir(const std::string& strDir) {
  std::string strClean = WithoutTrailingSlashes(strDir);
  stResolverState* pState = State();
  CMutexLockUtil guard(&pState->lock);
  pState->strHostDir = strClean;
}

std::string CRootResolver::Resolve(const std::string& strPath) {
  if (strPath.empty() || strPath[0] != '/') return strPath;
  stResolverState* pState = State();
  CMutexLockUtil guard(&pState->lock);
  if (IsUnder(strPath, pState->strHostDir)) return strPath;
  return pState->strRoot + strPath;
}

void CRootResolver::SetWalkOnly(bool bWalkOnly) {
  stResolverState* pState = State();
  CMutexLockUtil guard(&pState->lock);
  pState->bWalkOnly = bWalkOnly;
}

}  // namespace vek
