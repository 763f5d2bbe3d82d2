#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vek/JournalReader.h"

// The systemd journal as the way in to sshd's messages on hosts where no
// syslog daemon writes a login log. Owned by CSysLoginLog, which decides
// with Decide when it is read and runs each line it yields through the same
// classification and counting as a login log's lines, so the messages that
// follow are those of the same lines in a file.
//
// At most one of the two ways is read at a time: the journal only while no
// syslog daemon feeds a login log, the files otherwise, so no message is
// counted twice.
//
// Not thread-safe: the owner calls it with its source lock held.
class CJournalLoginLog {
 public:
  CJournalLoginLog() = default;
  CJournalLoginLog(const CJournalLoginLog&) = delete;
  CJournalLoginLog& operator=(const CJournalLoginLog&) = delete;

  // Decides which way sshd's messages are read, at enabling and at the
  // 12-minute check. `bFilesFed`: a login log exists and a syslog daemon
  // runs. The journal is chosen when the files are not fed and the system
  // journal can be read; while `bEnabled` it is then followed from its end
  // at the time it was chosen (a journal already followed goes on where it
  // stands), otherwise reading it stops. One level 2 log line says when the
  // journal takes over, and one when it hands back to the files. True when
  // the messages can be read one way or the other; false when neither the
  // files nor the journal can be, for which the owner raises its notice.
  bool Decide(bool bFilesFed, bool bEnabled);

  // Stops reading the journal (the source was disabled); the choice stays.
  void Stop();

  // Whether the journal is being read instead of the files.
  bool IsFollowed() const { return m_reader.IsOpen(); }

  // Appends up to `nMaxLines` new sshd entries to `vecLines`, each as the
  // line a syslog daemon writes with RFC 3339 stamps (cut, like a login
  // log's line, to CJournalReader::kMaxFieldLength bytes). True, possibly
  // with none; false when the journal is not followed or cannot be read now.
  bool ReadLines(size_t nMaxLines, std::vector<std::string>& vecLines);

 private:
  enum Source { kUndecided, kFiles, kJournal };

  vek::CJournalReader m_reader;
  Source m_eSource = kUndecided;  // the last choice
};
