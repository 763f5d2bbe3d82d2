#pragma once

#include <cstdint>
#include <string>

namespace vek {

// One sshd entry of the systemd journal, as CJournalReader hands it out.
// Every text field holds at most CJournalReader::kMaxFieldLength bytes.
class CJournalEntry {
 public:
  // The time of an entry as its syslog line's stamp writes it: the local
  // date and time to the second, the microseconds, and the zone's offset.
  struct stStampTime {
    int nYear = 1970;
    int nMonth = 1;  // 1 to 12
    int nDay = 1;
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
    unsigned nMicros = 0;
    long nOffsetSeconds = 0;  // from UTC, east positive

    // The offset as the stamp writes it: whole minutes, toward zero.
    long OffsetMinutes() const { return nOffsetSeconds / 60; }
  };

  std::string m_strMessage;      // MESSAGE; may hold any byte
  std::string m_strIdentifier;   // "sshd", "sshd-session" or "sshd-auth"
  std::string m_strPid;          // _PID, else SYSLOG_PID: decimal digits, or empty
  std::string m_strHostName;     // _HOSTNAME, or empty
  uint64_t m_nRealtimeUsec = 0;  // __REALTIME_TIMESTAMP: microseconds since the epoch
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
  // the stamp as StampTime gives it, the host as SyslogHostName and the
  // message as PrintableMessage. "[PID]" is left out when there is no pid.
  // The one conversion of an entry into a line, for every reader.
  std::string ToSyslogLine() const;

  // The message with each control byte written as "#" and three octal
  // digits (a line end as "#012", DEL as "#177"), so that it is always one
  // line; every other byte as it is. AppendPrintableMessage appends the
  // same to `strOut`.
  std::string PrintableMessage() const;
  void AppendPrintableMessage(std::string& strOut) const;

  // The host name as the syslog line writes it: m_strHostName, or
  // "localhost" when that is empty or holds blanks or control bytes.
  const std::string& SyslogHostName() const;

  // When an entry of time `nRealtimeUsec` happened, as the syslog line's
  // stamp writes it: in local time, a time past the last second of the year
  // 9999 (UTC) written as that second.
  static stStampTime StampTime(uint64_t nRealtimeUsec);
};

}  // namespace vek
