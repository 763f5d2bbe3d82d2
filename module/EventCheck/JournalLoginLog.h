#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vek/JournalReader.h"
#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "EventCheck/CrackLogger.h"
#include "EventCheck/LoginLineClassifier.h"

class CLoginAttemptPipeline;

// The login-log source that reads sshd's entries from the systemd journal,
// on hosts where no syslog daemon writes a login log. A sibling of the file
// source: it reads and classifies, and hands each entry to the check
// engine's attempt pipeline, so the messages that follow are those of the
// same lines in a file. It reads only while it follows the journal, which
// the engine's source choice (CLoginSourceChoice) starts and stops.
//
// Threads: ParseRecord runs on the engine's timer, SetEnable on its
// configuration thread, Follow and StopFollowing under the source choice's
// lock. m_lockJournal guards the reader and the classifier; it is released
// before an entry is handed to the pipeline.
class CJournalLoginLog : public CCrackLogger {
 public:
  // `pipeline` must outlive the source.
  explicit CJournalLoginLog(CLoginAttemptPipeline& pipeline);
  ~CJournalLoginLog() override;
  CJournalLoginLog(const CJournalLoginLog&) = delete;
  CJournalLoginLog& operator=(const CJournalLoginLog&) = delete;

  // True when every pattern compiled (they are compiled at the first
  // Follow otherwise).
  bool Init() override EXCLUDES(m_lockJournal);
  // Stops following the journal.
  void UnInit() override EXCLUDES(m_lockJournal);
  // While the journal is followed: its new sshd entries, classified and
  // handed to the pipeline, kLinesPerParse as the usual step and a backlog
  // within the budget of a file's (see CTickBudget), in batches of
  // kLinesPerParse.
  void ParseRecord() override EXCLUDES(m_lockJournal);
  // The per-address records and the ports are the pipeline's, which the
  // file source keeps: nothing here.
  void CleanRecordCache() override {}
  void CheckPort() override {}
  // Quiet while the journal is not followed, and while the last tick read
  // every entry there was, none came for 2 s and the journal's descriptor
  // reports its changes (see vek::CJournalReader::WaitDescriptor). journald
  // reports new entries at most every 250 ms, so the first entry after a
  // quiet spell may be read that much later; while entries come, the ticks
  // read the journal at every period.
  bool GetQuietWait(std::vector<int>& vecFds, long& nQuietMs) override EXCLUDES(m_lockJournal);
  // Disabling stops following the journal: entries written meanwhile are
  // skipped. Enabling is the source choice's to follow.
  void SetEnable(bool bEnable) override EXCLUDES(m_lockJournal);

  // Follows the system journal, unless it is followed already (it then goes
  // on where it stands): after the entry of the saved cursor, when one was
  // given and the journal takes it (else that is logged once), otherwise
  // from its end. False with `strError` set when it cannot be opened.
  bool Follow(std::string& strError) EXCLUDES(m_lockJournal);
  // Stops following; the position, and a saved cursor not used yet, are
  // forgotten.
  void StopFollowing() EXCLUDES(m_lockJournal);

  // A cursor of a saved state, for the next Follow to go on after, once.
  void SetResumeCursor(const std::string& strCursor) EXCLUDES(m_lockJournal);
  // The position to save: true with the cursor of the entry that reading
  // goes on after while the journal is followed (or of a saved cursor not
  // used yet); false when there is none.
  bool GetCursor(std::string& strCursor) EXCLUDES(m_lockJournal);
  // Whether the journal is followed now. Lock-free.
  bool IsFollowed() const { return m_bFollowed.load(std::memory_order_acquire); }

  // Classifies one entry as the source does (CLoginLineClassifier::
  // ClassifyMessage on its fields), with what the entry's syslog line would
  // give (see vek::CJournalEntry::ToSyslogLine), that line cut at the bound
  // of a field included. `strMessage` is room the caller keeps from one
  // entry to the next. True with `line` filled, as ClassifyLine.
  static bool ClassifyEntry(const CLoginLineClassifier& classifier, const vek::CJournalEntry& entry,
                            std::string& strMessage, stLoginLine& line);

  // True when the system journal under the filesystem root has a journal
  // file this user can read.
  static bool IsJournalReadable();
  // True on a collector: the journals systemd-journal-remote stores are read
  // instead of this machine's (a host control, see vek::CJournalReader).
  static bool IsCollecting();

  // Whether the entry's trusted fields, which the journal sets from the
  // process that logged and no client chooses, say that sshd wrote it: its
  // process is sshd, sshd-session or sshd-auth (_COMM), running as root
  // (_UID 0) or in the SSH service's unit (_SYSTEMD_UNIT ssh.service,
  // ssh@*.service or sshd*.service, where OpenSSH's unprivileged sshd-auth
  // runs). An entry without _COMM, whose process was gone before journald
  // read its name, counts when root wrote it (_UID 0). SYSLOG_IDENTIFIER,
  // which any local user may set to "sshd", counts for nothing on its own. A
  // collector's journals carry the sender's fields and are judged the same
  // way.
  static bool IsWrittenBySshd(const vek::CJournalEntry& entry);

 private:
  bool CompileLocked() REQUIRES(m_lockJournal);

  CLoginAttemptPipeline& m_pipeline;
  vek::CMutexUtil m_lockJournal;
  vek::CJournalReader m_reader GUARDED_BY(m_lockJournal);
  CLoginLineClassifier m_classifier GUARDED_BY(m_lockJournal);
  bool m_bCompiled GUARDED_BY(m_lockJournal) = false;
  // The last tick stopped with entries left to read.
  bool m_bBacklog GUARDED_BY(m_lockJournal) = false;
  // An entry was read, and the tick clock when one was read last.
  bool m_bEntriesRead GUARDED_BY(m_lockJournal) = false;
  long m_nLastEntryMs GUARDED_BY(m_lockJournal) = 0;
  std::string m_strResumeCursor GUARDED_BY(m_lockJournal);
  // Entries that named sshd but were not written by it, skipped so far.
  uint64_t m_nForged GUARDED_BY(m_lockJournal) = 0;
  std::atomic<bool> m_bFollowed{false};
};
