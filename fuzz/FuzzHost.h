#pragma once

#include <mutex>
#include <string>
#include <vector>

// The host around a fuzz target, made once per process on the first input:
// a private filesystem root under /tmp (what the module opens is resolved
// there), the host's singletons and the reporting singleton, a fixed process
// list with a syslog daemon, and sinks that capture what the module hands
// the host. Thread-safe; never destroyed, so it outlives every module object
// a target keeps in a static. The root directory is removed at exit.
class CFuzzHost {
 public:
  // The one host, made on the first call. Not owned by the caller.
  static CFuzzHost* Get();

  CFuzzHost(const CFuzzHost&) = delete;
  CFuzzHost& operator=(const CFuzzHost&) = delete;

  // Creates or replaces `strPath` (a path the module sees, under the root).
  void WriteFile(const std::string& strPath, const std::string& strContent) const;
  // Removes `strPath` if it exists.
  void RemoveFile(const std::string& strPath) const;
  // Where `strPath` lives on disk.
  std::string RealPath(const std::string& strPath) const;

  // Checks what was captured since the last call (aborting on a message
  // that is no single JSON object) and forgets it, so memory stays bounded
  // however many inputs run. Returns the number of messages.
  size_t CheckAndClear();

 private:
  CFuzzHost();

  std::string m_strDir;
  mutable std::mutex m_lock;  // guards the three vectors
  std::vector<std::string> m_vecBodies;
  std::vector<std::string> m_vecNotices;
  std::vector<std::string> m_vecLogs;
};
