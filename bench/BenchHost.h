#pragma once

#include <atomic>
#include <string>

#include "vek/HostHarness.h"

// The host around a benchmark that drives the module's classes directly: a
// CHostHarness with a private root (removed on destruction), the host
// singletons, a host whose syslog daemon runs, log level 4 as crackhost
// runs the module, and sinks that count messages and log lines and throw
// them away; beside it the reporting singleton. One per process, created
// before and destroyed after every module object it serves.
class CBenchHost {
 public:
  CBenchHost();
  ~CBenchHost();
  CBenchHost(const CBenchHost&) = delete;
  CBenchHost& operator=(const CBenchHost&) = delete;

  // Creates or replaces `strPath` (a path the module sees) with `strContent`.
  void WriteFile(const std::string& strPath, const std::string& strContent) const {
    m_harness.WriteFile(strPath, strContent);
  }
  // Where `strPath` lives on disk.
  std::string RealPath(const std::string& strPath) const { return m_harness.RealPath(strPath); }

  // How many messages and log lines the module handed over so far.
  long Messages() const { return m_nMessages.load(); }
  long LogLines() const { return m_nLogLines.load(); }

 private:
  std::atomic<long> m_nMessages{0};
  std::atomic<long> m_nLogLines{0};
  vek::CHostHarness m_harness;  // last: the sinks go before the counters
};
