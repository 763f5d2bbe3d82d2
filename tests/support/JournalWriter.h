#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// Journal files for tests, written by systemd-journal-remote from entries
// given field by field, so that every field (trusted ones, time stamps,
// boot id) is exactly what the test says.
class CJournalWriter {
 public:
  // One entry. Empty fields are left out of the entry.
  struct stEntry {
    uint64_t nRealtimeUsec = 0;
    uint64_t nMonotonicUsec = 0;
    std::string strBootId = "0123456789abcdef0123456789abcdef";
    std::string strMachineId;
    std::string strHostName = "web1";
    std::string strIdentifier = "sshd";  // SYSLOG_IDENTIFIER
    std::string strComm;                 // _COMM
    std::string strUid;                  // _UID
    std::string strSystemdUnit;          // _SYSTEMD_UNIT
    std::string strTransport;            // _TRANSPORT
    std::string strPid;                  // _PID
    std::string strSyslogPid;            // SYSLOG_PID
    std::string strMessage;
  };

  // Where systemd-journal-remote is; empty when it is not installed.
  static std::string ToolPath();

  // Appends the entries, in order, to the journal file at `strPath` (a path
  // on disk ending in ".journal"), creating it and its directories when
  // missing. False with `strError` set when the tool fails.
  static bool Append(const std::string& strPath, const std::vector<stEntry>& vecEntries,
                     std::string& strError);

  // The entries in the journal export format.
  static std::string ExportText(const std::vector<stEntry>& vecEntries);
};

// In a test or its fixture's SetUp: skips the test when
// systemd-journal-remote is missing, except under CI, where that fails it.
#define SKIP_WITHOUT_JOURNAL_WRITER()                                                \
  do {                                                                               \
    if (CJournalWriter::ToolPath().empty()) {                                        \
      if (getenv("CI") != nullptr) {                                                 \
        FAIL() << "systemd-journal-remote is missing (scripts/install-deps.sh)";     \
      }                                                                              \
      GTEST_SKIP() << "systemd-journal-remote is missing (scripts/install-deps.sh)"; \
    }                                                                                \
  } while (0)
