#pragma once

#include <cstdint>
#include <string>

namespace vek {

// One sshd entry of the systemd journal, as CJournalReader hands it out.
// Every text field holds at most CJournalReader::kMaxFieldLength bytes.
class CJournalEntry {
 public:
  std::string m_strMessage;      // MESSAGE; may hold any byte
  std::string m_strIdentifier;   // "sshd", "sshd-session" or "sshd-auth"
  std::string m_strPid;          // _PID, else SYSLOG_PID: decimal digits, or empty
  std::string m_strHostName;     // _HOSTNAME, or empty
  uint64_t m_nRealtimeUsec = 0;  // __REALTIME_TIMESTAMP: microseconds since the epoch
  std::string m_strCursor;       // where the entry stands in the journal
  // The fields the journal sets from the process that logged, which a local
  // client cannot choose (on a collector they are what the sender sent).
  // m_strIdentifier is SYSLOG_IDENTIFIER, which any client chooses, when it
  // names one of sshd's programs, else _COMM; these tell who really wrote.
  std::string m_strComm;         // _COMM: the process's name (the kernel's, 15 bytes at most)
  std::string m_strUid;          // _UID: decimal digits, or empty
  std::string m_strSystemdUnit;  // _SYSTEMD_UNIT: the service it ran in, or empty
  std::string m_strTransport;    // _TRANSPORT: "syslog", "journal", "stdout", ..., or empty

  // The entry as a syslog daemon writes it with RFC 3339 stamps, without a
  // line end: "YYYY-MM-DDTHH:MM:SS.uuuuuu+HH:MM HOST IDENT[PID]: MESSAGE",
  // in local time with its offset from UTC. "[PID]" is left out when there
  // is no pid; an empty host name or one with blanks or control bytes
  // becomes "localhost". Control bytes of the message are written as "#"
  // and three octal digits (a line end as "#012"), so the line is always one
  // line. The one conversion of an entry into a line, for every reader.
  std::string ToSyslogLine() const;
};

}  // namespace vek
