#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vek {

// Tells, without asking the file system each time, that nothing happened at
// a few paths (resolved through CFileSystemRoot) since the caller last
// looked at them: the system reports, through inotify, every entry created,
// moved or deleted in a path's directory and every write, truncation,
// attribute change, move and deletion of the files watched.
//
// A caller that polls a path arms it right before it looks at it; when the
// look finds nothing to do, the path stays quiet until something is
// reported that may concern it, or for at most kMaxQuietMs of the host
// clock, after which the caller looks again anyway. When the look finds
// work, the caller disarms the path, so that it looks again next time. A
// path that cannot be watched (no inotify, no directory, no watch left, a
// symbolic link at the path) is never quiet: the caller looks every time,
// as it would without a watch.
//
// Holds one inotify descriptor from the first Arm until destruction. Not
// safe for concurrent calls: its owner's lock keeps callers apart.
class CPathWatch {
 public:
  static constexpr long kMaxQuietMs = 10000;

  CPathWatch() = default;
  ~CPathWatch();
  CPathWatch(const CPathWatch&) = delete;
  CPathWatch& operator=(const CPathWatch&) = delete;

  // True when `strPath` was armed less than kMaxQuietMs ago and nothing
  // reported since may concern it. Reads what the system reported first.
  bool IsQuiet(const std::string& strPath);

  // Makes `strPath` quiet from now on: watches its directory, the file at
  // it and, when `strAlso` is not empty, that file too and its directory
  // (another file the caller reads for this path). Call it before looking,
  // so that a change during the look is reported. False, the path not
  // quiet, when it cannot be watched.
  bool Arm(const std::string& strPath, const std::string& strAlso);

  // The path is not quiet until it is armed again.
  void Disarm(const std::string& strPath);

  // How much longer `strPath` stays quiet at most, in milliseconds of the
  // host clock, without reading what the system reported: 0 when it is not
  // quiet now. What was reported and not read yet makes Descriptor readable.
  long QuietLeftMs(const std::string& strPath) const;

  // The descriptor that is readable while the system has reported
  // something not read yet, for a caller that waits for a report (poll);
  // IsQuiet and Arm read the reports. -1 before the first Arm, or without
  // inotify.
  int Descriptor() const { return m_nFd; }

 private:
  struct stEntry {
    bool bQuiet = false;
    bool bRenew = true;  // the watches no longer follow what is at the paths
    long nArmedMs = 0;
    std::string strAlso;
    std::vector<int> vecWatches;
  };

  // Reads the pending reports and marks the entries they may concern.
  void Update();
  // Watches what `entry` needs, replacing its old watches. False when one
  // cannot be had.
  bool Renew(const std::string& strPath, stEntry& entry);
  // Drops the path from the watches of `entry`, removing the ones that no
  // other path needs.
  void Release(const std::string& strPath, stEntry& entry);
  // Drops the path from one watch, removing it when no other path needs it.
  void Unwatch(const std::string& strPath, int nWatch);

  int m_nFd = -1;
  bool m_bTried = false;  // inotify was asked for once; m_nFd < 0: it is not there
  std::map<std::string, stEntry> m_mapEntries;
  std::map<int, std::set<std::string>> m_mapWatchPaths;  // watch -> the paths it concerns
};

}  // namespace vek
