#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "vek/JournalEntry.h"

struct sd_journal;

namespace vek {

// Reads sshd's entries from the systemd journal: the entries whose
// SYSLOG_IDENTIFIER or _COMM is "sshd", "sshd-session" or "sshd-auth", in
// the journal's order, a bounded batch per call, from a position that it
// keeps as a cursor. Each entry carries the fields the journal itself sets
// (_COMM, _UID, _SYSTEMD_UNIT, _TRANSPORT), so that the reader's user can
// tell sshd's own entries from those another program wrote in its name.
//
// It follows a live journal: entries appended later are read by later
// calls; when journal files are added or removed (rotation, vacuuming) it
// seeks back to its cursor, and when the entry under the cursor has gone it
// goes on with the first entry it has not handed out, so nothing is read
// twice and reading never stops.
//
// Not thread-safe: calls must not overlap. The journal is opened by the
// first ReadBatch after Open, on the thread that reads, and opened again at
// the same position when a read comes from another thread (the library
// wants one thread per open journal). Close and the destructor may run on
// any thread that does not overlap a read.
class CJournalReader {
 public:
  // The most bytes copied from one field.
  static constexpr size_t kMaxFieldLength = 65536;

  CJournalReader();
  ~CJournalReader();
  CJournalReader(const CJournalReader&) = delete;
  CJournalReader& operator=(const CJournalReader&) = delete;

  // The system journal of the host under the filesystem root: the system
  // journal files in ROOT/var/log/journal and ROOT/run/log/journal (user
  // journals are not read). When ROOT/etc/machine-id names the machine,
  // only that machine's entries are read. In collector mode (see
  // SetCollectorMode) instead every journal file in
  // ROOT/var/log/journal/remote, of every machine. With `bFromEnd` reading
  // starts after the entry that is the last one now, else at the oldest.
  // True when the journal could be opened, even with no file yet (in
  // collector mode the folder must exist); false with `strError` set, and
  // the reader closed.
  bool OpenSystem(bool bFromEnd, std::string& strError);
  // As OpenSystem, but reading starts after the entry of `strCursor`, a
  // position GetPosition gave (empty: before the oldest entry). When that
  // entry is gone (vacuumed, or of another journal), reading starts after
  // the place where it stood, judged by its time stamps; when the text is
  // no cursor at all, after the entry that is the last one now. Either is
  // said in one level 3 log line, and the call is still true.
  bool OpenSystemAt(const std::string& strCursor, std::string& strError);
  // A journal file, or a directory of journal files (its machine
  // subdirectories included), at `strPath` exactly as given: the filesystem
  // root does not apply. Otherwise as OpenSystem, but false also when the
  // path holds no journal file that this user can read.
  bool OpenPath(const std::string& strPath, bool bFromEnd, std::string& strError);
  // Forgets the journal and the position.
  void Close();
  bool IsOpen() const { return m_eKind != kNone; }
  // The position, for OpenSystemAt after a restart: true with `strCursor`
  // set to the cursor of the entry reading goes on after (the last one
  // handed out or an entry not sshd's after it, or the one the reader
  // started after), or empty while the position is before the oldest entry;
  // false, with `strCursor` cleared, when the reader is closed. After a
  // read that an error of the journal cut short, the cursor may be that of
  // an earlier entry until the next read. Cheap: no call into the journal.
  // Like every call it must not overlap another: take it on the reading
  // thread, after a ReadBatch.
  bool GetPosition(std::string& strCursor) const;

  // Appends up to `nMaxEntries` entries that follow the position to
  // `vecEntries` and moves the position past them. True, possibly with none
  // appended; false when the journal cannot be read now (nothing appended,
  // the position kept; the next call tries again) or the reader is closed.
  bool ReadBatch(size_t nMaxEntries, std::vector<CJournalEntry>& vecEntries);

  // The descriptor that becomes readable when the journal changes (new
  // entries, files added or removed), for a caller that waits for that
  // (poll) between reads; each ReadBatch takes the changes in. -1 when the
  // journal is not open on the calling thread (the first ReadBatch there
  // opens it), or when its changes cannot be relied on to be reported (a
  // journal directory missing, a file system that reports nothing): such a
  // journal must be read now and then instead. Like every call it must not
  // overlap another.
  int WaitDescriptor() const;

  // True when the system journal under the filesystem root (in collector
  // mode: the folder of the collected journals) has at least one journal
  // file that this user can read.
  static bool SystemJournalReadable();

  // Control, set before the module starts, for a host that collects other
  // machines' journals with systemd-journal-remote: true makes OpenSystem,
  // OpenSystemAt and SystemJournalReadable take the journal files in
  // ROOT/var/log/journal/remote (remote-*.journal, one per sender or
  // machine, and their archives) instead of this machine's journal. Their
  // entries come as one stream in time order, whatever machine sent them,
  // each with its sender's host name (CJournalEntry::m_strHostName); files
  // that senders add later are followed as journald's are. A reader opened
  // before keeps the journal it opened. Default false. Any thread.
  static void SetCollectorMode(bool bCollector);
  static bool CollectorMode();

 private:
  enum Kind { kNone, kSystem, kCollector, kDirectory, kFile };
  // Where reading starts when a journal is opened.
  enum Start { kAtOldest, kAtEnd, kAfterCursor };

  bool OpenAt(Kind eKind, const std::string& strPath, Start eStart, const std::string& strCursor,
              std::string& strError);
  // Puts the position of a journal just opened after `strCursor` (see
  // OpenSystemAt), with `pJournal`, a handle of the caller's own.
  void StartAfterCursor(sd_journal* pJournal, const std::string& strCursor);
  // Puts the position after the entry that is the last one of `pJournal`
  // now, or before the oldest when it has none.
  void StartAtEnd(sd_journal* pJournal);
  // Opens a journal of the kind with the matches set; null on failure, with
  // `nError` set to the library's code.
  sd_journal* OpenHandle(int& nError) const;
  // The handle on the calling thread at the saved position.
  bool Reopen();
  // Puts the handle at the saved position after a change of the file set.
  bool SeekToPosition();
  bool TakeEntry(CJournalEntry& entry);
  // Whether the current entry was handed out already (judged by its time
  // stamps after the entry under the cursor went away).
  bool AlreadySeen();
  // Makes the current entry of `pJournal`, whose cursor is given, the
  // position.
  void Remember(sd_journal* pJournal, const std::string& strCursor);
  void CloseHandle();

  Kind m_eKind = kNone;
  std::string m_strPath;       // the file or directory on disk (kCollector, kDirectory, kFile)
  std::string m_strMachineId;  // kSystem: the machine whose entries are read, or empty
  sd_journal* m_pJournal = nullptr;
  std::thread::id m_openThread;  // the thread that opened m_pJournal
  bool m_bWatched = false;       // the library watches the files for us
  int m_nReadsSinceOpen = 0;     // unwatched: reads since the last opening

  // The position: after the entry of m_strCursor, or before the oldest
  // entry when it is empty.
  std::string m_strCursor;
  bool m_bHaveLast = false;  // the time stamps below are those of the cursor's entry
  uint64_t m_nLastRealtime = 0;
  uint64_t m_nLastMonotonic = 0;
  std::string m_strLastBoot;
  // The handle stands on an entry that was not handed out yet.
  bool m_bOnPending = false;
  // The cursor's entry went away: entries are checked against the last time
  // stamps until one is new.
  bool m_bCheckSeen = false;
  // Entries were handed out after the cursor's entry (its cursor is taken
  // at the end of a read, which a read error cut short); the time stamps
  // are the last one's.
  bool m_bCursorBehind = false;
};

}  // namespace vek
