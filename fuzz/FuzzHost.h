#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vek/HostHarness.h"

// The host around a fuzz target, made once per process on the first input
// and undone at exit: a CHostHarness with a private root (what the module
// opens is resolved there; its directory is removed at exit), the
// application directory "/app" under it, the host singletons, a host whose
// syslog daemon runs, and sinks that capture what the module hands the
// host; beside it the reporting singleton. Targets keep their module
// objects on the heap for the life of the process, so none of them is
// destroyed after the host. Thread-safe.
class CFuzzHost {
 public:
  // The one host, made on the first call. Not owned by the caller.
  static CFuzzHost* Get();

  ~CFuzzHost();
  CFuzzHost(const CFuzzHost&) = delete;
  CFuzzHost& operator=(const CFuzzHost&) = delete;

  // Creates or replaces `strPath` (a path the module sees, under the root).
  void WriteFile(const std::string& strPath, const std::string& strContent) const {
    m_harness.WriteFile(strPath, strContent);
  }
  // Removes `strPath` if it exists.
  void RemoveFile(const std::string& strPath) const { m_harness.RemovePath(strPath); }
  // Where `strPath` lives on disk.
  std::string RealPath(const std::string& strPath) const { return m_harness.RealPath(strPath); }

  // Checks what was captured since the last call (aborting on a message
  // that is no single JSON object) and forgets it, so memory stays bounded
  // however many inputs run. Returns the number of messages.
  size_t CheckAndClear();

 private:
  CFuzzHost();

  mutable std::mutex m_lock;  // guards the three vectors
  std::vector<std::string> m_vecBodies;
  std::vector<std::string> m_vecNotices;
  std::vector<std::string> m_vecLogs;
  vek::CHostHarness m_harness;  // last: the sinks go before what they fill
};
