#pragma once

#include <atomic>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "EventCheck/LoginFeed.h"

class CJournalLoginLog;

// Which way sshd's messages are read: the login log files, or the systemd
// journal. Owned by the check engine and consulted by its sources, so at
// most one of the two ways is read at a time and no message is counted
// twice: the journal source reads only while the journal is followed, and
// the file source then only moves its files' positions to their ends.
//
// The way is the one DecideLoginReadWay gives (see LoginFeed.h).
//
// Threads: any. m_lockChoice guards the choice; the journal source is
// called with it held, so the journal source never calls in here with its
// own lock held.
class CLoginSourceChoice {
 public:
  // Without a journal source the files are always read.
  CLoginSourceChoice() = default;
  CLoginSourceChoice(const CLoginSourceChoice&) = delete;
  CLoginSourceChoice& operator=(const CLoginSourceChoice&) = delete;

  // Chooses the way in, at enabling and at the 12-minute check
  // (DecideLoginReadWay, with the journal's readability asked here; on a
  // collector, vek::CJournalReader::SetCollectorMode, the collected journals
  // whenever they can be read). While `bEnabled` the journal, when chosen, is
  // followed (from its saved position once, else from its end; a journal
  // already followed goes on where it stands); otherwise reading it stops. A
  // level 2 log line says when the journal takes over (at the first choice
  // too) and when it hands back to the files: the DescribeLoginReadWay text.
  // True when the messages can be read one way or the other; false when
  // neither the files nor the journal can be.
  bool ChooseSource(const stLoginFilesFeed& feed, bool bEnabled) EXCLUDES(m_lockChoice);

  // The journal source to start and stop, or null; it must stay valid until
  // it is unset. Not while ChooseSource runs on another thread.
  void SetJournal(CJournalLoginLog* pJournal) EXCLUDES(m_lockChoice);

  // Whether the journal is read instead of the files: chosen, and followed
  // by its source, which stops following while disabled. Lock-free.
  bool IsJournalFollowed() const;

 private:
  enum Source { kUndecided, kFiles, kJournal };

  vek::CMutexUtil m_lockChoice;
  std::atomic<CJournalLoginLog*> m_pJournal{nullptr};
  Source m_eSource GUARDED_BY(m_lockChoice) = kUndecided;  // the last choice
};
