#include "vek/PathWatch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "vek/ClockControl.h"
#include "vek/FileInfo.h"
#include "RootResolver.h"

namespace vek {

namespace {

// What changes the entries of a directory, or the directory itself.
const uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// What changes a file's size, identity, kind or whether it can be read.
const uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// After these, a watch may no longer follow what is at its path.
const uint32_t kMovedMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                            IN_MOVE_SELF | IN_IGNORED | IN_ATTRIB;

// Adds the watch to `vecWatches` unless it is there.
void AddWatch(int nWatch, std::vector<int>& vecWatches) {
  if (std::find(vecWatches.begin(), vecWatches.end(), nWatch) == vecWatches.end()) {
    vecWatches.push_back(nWatch);
  }
}

// inotify_add_watch of the path, resolved inside the root: what the path
// leads to there is opened and watched through its descriptor. A mask with
// IN_DONT_FOLLOW watches a link itself; IN_ONLYDIR refuses anything but a
// directory.
int WatchPath(int nInotify, const std::string& strPath, uint32_t nMask) {
  if (CRootResolver::IsDirect(strPath)) return inotify_add_watch(nInotify, strPath.c_str(), nMask);
  int nFlags = O_PATH | O_CLOEXEC;
  if ((nMask & IN_DONT_FOLLOW) != 0) nFlags |= O_NOFOLLOW;
  if ((nMask & IN_ONLYDIR) != 0) nFlags |= O_DIRECTORY;
  int nFd = CRootResolver::Open(strPath, nFlags, 0);
  if (nFd < 0) return -1;
  // The descriptor's entry in /proc leads to the very file it holds.
  const std::string strProcPath = "/proc/self/fd/" + std::to_string(nFd);
  int nWatch = inotify_add_watch(nInotify, strProcPath.c_str(), nMask & ~IN_DONT_FOLLOW);
  int nError = errno;
  close(nFd);
  errno = nError;
  return nWatch;
}

}  // namespace

CPathWatch::~CPathWatch() {
  if (m_nFd >= 0) close(m_nFd);
}

bool CPathWatch::IsQuiet(const std::string& strPath) {
  auto it = m_mapEntries.find(strPath);
  if (it == m_mapEntries.end() || !it->second.bQuiet) return false;
  Update();
  if (!it->second.bQuiet) return false;
  if (CClockControl::NowMs() - it->second.nArmedMs >= kMaxQuietMs) {
    // What the system cannot report (a file system of another machine, a
    // mount over the file) is found by a look now and then.
    it->second.bQuiet = false;
    return false;
  }
  return true;
}

bool CPathWatch::Arm(const std::string& strPath, const std::string& strAlso) {
  if (!m_bTried) {
    m_bTried = true;
    m_nFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  if (m_nFd < 0) return false;
  // Whatever was reported so far happened before the look that follows.
  Update();
  stEntry& entry = m_mapEntries[strPath];
  entry.bQuiet = false;
  if (entry.bRenew || entry.strAlso != strAlso) {
    entry.strAlso = strAlso;
    if (!Renew(strPath, entry)) return false;
  }
  entry.bQuiet = true;
  entry.nArmedMs = CClockControl::NowMs();
  return true;
}

void CPathWatch::Disarm(const std::string& strPath) {
  auto it = m_mapEntries.find(strPath);
  if (it != m_mapEntries.end()) it->second.bQuiet = false;
}

long CPathWatch::QuietLeftMs(const std::string& strPath) const {
  auto it = m_mapEntries.find(strPath);
  if (it == m_mapEntries.end() || !it->second.bQuiet) return 0;
  return std::max(0L, it->second.nArmedMs + kMaxQuietMs - CClockControl::NowMs());
}

void CPathWatch::Update() {
  if (m_nFd < 0) return;
  alignas(struct inotify_event) char szBuffer[4096];
  for (;;) {
    ssize_t nRead = read(m_nFd, szBuffer, sizeof(szBuffer));
    if (nRead < 0 && errno == EINTR) continue;
    if (nRead <= 0) return;  // EAGAIN: nothing more
    for (ssize_t nAt = 0; nAt < nRead;) {
      const struct inotify_event* pEvent =
          reinterpret_cast<const struct inotify_event*>(szBuffer + nAt);
      nAt += static_cast<ssize_t>(sizeof(struct inotify_event) + pEvent->len);
      if ((pEvent->mask & IN_Q_OVERFLOW) != 0) {
        // Reports were lost: anything may have happened anywhere.
        for (auto& entry : m_mapEntries) {
          entry.second.bQuiet = false;
          entry.second.bRenew = true;
        }
        continue;
      }
      auto it = m_mapWatchPaths.find(pEvent->wd);
      if (it == m_mapWatchPaths.end()) continue;
      for (const std::string& strPath : it->second) {
        stEntry& entry = m_mapEntries[strPath];
        entry.bQuiet = false;
        if ((pEvent->mask & kMovedMask) != 0) entry.bRenew = true;
      }
      if ((pEvent->mask & IN_IGNORED) != 0) {
        // The system dropped the watch (its file is gone).
        for (const std::string& strPath : it->second) {
          std::vector<int>& vecWatches = m_mapEntries[strPath].vecWatches;
          vecWatches.erase(std::remove(vecWatches.begin(), vecWatches.end(), pEvent->wd),
                           vecWatches.end());
        }
        m_mapWatchPaths.erase(it);
      }
    }
  }
}

bool CPathWatch::Renew(const std::string& strPath, stEntry& entry) {
  std::vector<int> vecWatches;
  bool bWatched = true;
  const std::string* const ppPaths[] = {&strPath, &entry.strAlso};
  for (const std::string* pPath : ppPaths) {
    if (pPath->empty()) continue;
    int nDir = WatchPath(m_nFd, CFileInfo(*pPath).GetParentDir(), kDirMask);
    if (nDir < 0) {
      bWatched = false;
      break;
    }
    AddWatch(nDir, vecWatches);
    struct stat st;
    if (!CRootResolver::LinkStat(*pPath, st)) continue;  // nothing there: its creation is reported
    if (S_ISLNK(st.st_mode)) {
      // What the link points to changes out of the directory's sight.
      bWatched = false;
      break;
    }
    int nFile = WatchPath(m_nFd, *pPath, kFileMask | IN_DONT_FOLLOW);
    if (nFile < 0) {
      // Gone since, which the directory reports; anything else is a watch
      // that cannot be had.
      if (errno == ENOENT) continue;
      bWatched = false;
      break;
    }
    AddWatch(nFile, vecWatches);
  }
  // The system keeps one watch per directory or file: a watch asked for
  // again is the one it had, so the new ones are taken before the old ones
  // that no path needs any more are removed.
  for (int nWatch : vecWatches) m_mapWatchPaths[nWatch].insert(strPath);
  for (int nOld : entry.vecWatches) {
    if (std::find(vecWatches.begin(), vecWatches.end(), nOld) == vecWatches.end()) {
      Unwatch(strPath, nOld);
    }
  }
  entry.vecWatches = vecWatches;
  entry.bRenew = !bWatched;
  if (!bWatched) Release(strPath, entry);
  return bWatched;
}

void CPathWatch::Release(const std::string& strPath, stEntry& entry) {
  for (int nWatch : entry.vecWatches) Unwatch(strPath, nWatch);
  entry.vecWatches.clear();
}

void CPathWatch::Unwatch(const std::string& strPath, int nWatch) {
  auto it = m_mapWatchPaths.find(nWatch);
  if (it == m_mapWatchPaths.end()) return;
  it->second.erase(strPath);
  if (it->second.empty()) {
    inotify_rm_watch(m_nFd, nWatch);
    m_mapWatchPaths.erase(it);
  }
}

}  // namespace vek
