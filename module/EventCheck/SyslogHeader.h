#pragma once

#include <ctime>
#include <string>

#include "vek/JournalEntry.h"
#include "EventTime.h"

// Where the parts of a syslog line's header stand: byte offsets into the
// line, -1 for a part that is absent. Filled by ParseSyslogHeader, which
// reads the layouts that rsyslog, syslog-ng, busybox syslogd and journalctl
// write:
//
//   classic   "Mar  5 10:01:02 web1 sshd[812]: MSG", also with a fraction of
//             a second after the seconds ("10:01:02.466127"), a day padded
//             with "0", a facility and level before the tag ("web1
//             authpriv.info sshd[812]: "), no host, and a "<PRI>" in front;
//   rfc3339   "2025-03-05T10:01:02.466127+00:00 web1 sshd[812]: MSG", with
//             any fraction or none and a zone "Z", "+HH:MM" or "+HHMM";
//   rfc5424   "<38>1 2025-03-05T10:01:02.466Z web1 sshd 812 - - MSG", with
//             or without the "<PRI>", "-" or "[...]" structured data.
//
// In the first two the message begins after the tag's colon and the blanks
// that follow it (none, one or two); in rfc5424 after the structured data,
// one blank and a byte-order mark.
struct stSyslogHeader {
  enum Layout { kUnknown, kClassic, kRfc3339, kRfc5424 };
  enum StampForm {
    kNoStamp,
    kClassicStamp,  // "Mar  5 10:01:02": no year, no zone
    kZonedStamp,    // a date and time with its zone: tInstant holds the instant
    kLocalStamp,    // a date and time without a zone: local time
  };

  // The layout recognised; kUnknown leaves the host, the program, the
  // process id and the message start unset (the stamp may still have been
  // read).
  Layout eLayout = kUnknown;
  int nMessage = -1;  // where the message begins
  // The host (rfc5424: the HOSTNAME, unless "-"), as begin and end; unset
  // for a classic or rfc3339 line with the tag right after the stamp.
  int nHostBegin = -1;
  int nHostEnd = -1;
  // The program tag (rfc5424: the APP-NAME) and its process id (PROCID),
  // each as begin and end.
  int nProgramBegin = -1;
  int nProgramEnd = -1;
  int nPidBegin = -1;
  int nPidEnd = -1;

  StampForm eStamp = kNoStamp;
  // A classic stamp up to its seconds, without a fraction.
  int nStampBegin = -1;
  int nStampEnd = -1;
  // The date and time of a kZonedStamp or kLocalStamp as written.
  int nYear = 0;
  int nMonth = 0;  // 1 to 12
  int nDay = 0;
  int nHour = 0;
  int nMinute = 0;
  int nSecond = 0;
  time_t tInstant = kUnknownEventTime;  // kZonedStamp only
};

// Reads the header at the start of `strLine` (after any blanks) into
// `header`, which must be freshly constructed. Never fails: what is not
// recognised stays unset.
void ParseSyslogHeader(const std::string& strLine, stSyslogHeader& header);

// Sets the stamp parts of `header`, which must be freshly constructed, as
// ParseSyslogHeader reads them from the stamp of a journal entry's syslog
// line (vek::CJournalEntry::ToSyslogLine) whose time is `time`: kZonedStamp,
// the date and time as written, the instant. False, with `header` untouched,
// when it would read no stamp there: a year not of four digits, an offset of
// a day or more.
bool SetJournalStamp(const vek::CJournalEntry::stStampTime& time, stSyslogHeader& header);

// Reads a program tag ("sshd[812]" or "sshd") that ends right before the
// colon at `nColon`, as it stands before the first ": " of a line of an
// unknown layout, into the program and process id of `header`. False, with
// `header` untouched, when the text before the colon has no such shape.
bool ParseTagBefore(const std::string& strLine, int nColon, stSyslogHeader& header);

// The header's stamp as a classic syslog stamp, "Mmm dd HH:MM:SS" with
// English month names and the day padded with a blank, in local time: a
// classic stamp exactly as written, a zoned stamp converted to local time,
// a local one as written. False, with `strStamp` untouched, without a stamp.
bool GetClassicStamp(const std::string& strLine, const stSyslogHeader& header,
                     std::string& strStamp);
