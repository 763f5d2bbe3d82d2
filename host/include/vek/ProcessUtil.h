#pragma once

#include <map>
#include <string>
#include <vector>

#include "vek/MutexUtil.h"

namespace vek {

// A process that holds a file open for writing.
struct stFileWriter {
  long nPid = 0;
  std::string strName;  // as GetProcessList(1, 0) names it
  std::string strPath;  // the file, as it was asked for
};

// The running processes, from /proc or from a list set by the host.
class CProcessUtil {
 public:
  // Process id to name text, in ascending id order. With `nNameMode` 1 the
  // name is the command as started (the first word of its command line, a
  // full path when it was started by path), or its short name when the
  // command line is empty; with any other mode always the short name.
  // `nOption` is reserved and ignored. An unreadable /proc gives an empty map.
  std::map<long, std::string> GetProcessList(int nNameMode, int nOption);

  // Control: a fixed list returned instead of /proc's, whatever the mode.
  void SetFixedProcessList(const std::map<long, std::string>& mapProcesses);
  // Control: back to /proc.
  void UseSystemProcessList();

  // Looks for a process that writes one of `vecPaths` (paths as the module
  // sees them, resolved under the filesystem root): a process of this mount
  // namespace, not defunct, with a descriptor opened for writing (write-only
  // or read-write) on that very file (its device and inode). True with
  // `writer` set to the one of the lowest id; false when none is seen.
  // `nUnseen` gets the number of processes whose namespace or descriptors
  // this user may not look at, which may write one all the same. Reads
  // every process's descriptors: for occasional checks, not for a tick.
  bool FindFileWriter(const std::vector<std::string>& vecPaths, stFileWriter& writer, int& nUnseen);

  // Control: FindFileWriter answers from this list instead of /proc: the
  // first writer, in the list's order, whose path is one of those asked
  // for; nothing is unseen.
  void SetFixedFileWriters(const std::vector<stFileWriter>& vecWriters);
  // Control: back to /proc.
  void UseSystemFileWriters();

 private:
  CMutexUtil m_lock;
  bool m_bFixed GUARDED_BY(m_lock) = false;
  std::map<long, std::string> m_mapFixed GUARDED_BY(m_lock);
  bool m_bFixedWriters GUARDED_BY(m_lock) = false;
  std::vector<stFileWriter> m_vecFixedWriters GUARDED_BY(m_lock);
};

// The host's one process utility.
CProcessUtil* GetProcessUtil();

}  // namespace vek
