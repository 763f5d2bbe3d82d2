#pragma once

#include <atomic>
#include <string>

// The host around a benchmark that drives the module's classes directly: a
// private filesystem root under /tmp (removed on destruction), the host's
// singletons and the reporting singleton, a fixed process list with a syslog
// daemon, and sinks that count messages, notices and log lines and throw
// them away. One per process, created before and destroyed after every
// module object it serves.
class CBenchHost {
 public:
  CBenchHost();
  ~CBenchHost();
  CBenchHost(const CBenchHost&) = delete;
  CBenchHost& operator=(const CBenchHost&) = delete;

  // Creates or replaces `strPath` (a path the module sees) with `strContent`.
  void WriteFile(const std::string& strPath, const std::string& strContent) const;
  // Where `strPath` lives on disk.
  std::string RealPath(const std::string& strPath) const;

  // How many messages and log lines the module handed over so far.
  long Messages() const { return m_nMessages.load(); }
  long LogLines() const { return m_nLogLines.load(); }

 private:
  std::string m_strDir;
  std::atomic<long> m_nMessages{0};
  std::atomic<long> m_nLogLines{0};
};
