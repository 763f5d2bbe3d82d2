#pragma once

#include <map>
#include <string>

#include "vek/MutexUtil.h"

namespace vek {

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

 private:
  CMutexUtil m_lock;
  bool m_bFixed GUARDED_BY(m_lock) = false;
  std::map<long, std::string> m_mapFixed GUARDED_BY(m_lock);
};

// The host's one process utility.
CProcessUtil* GetProcessUtil();

}  // namespace vek
