#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "ban/BanRecord.h"
#include "ban/NetPrefix.h"

struct sqlite3;

// An address's attempts as `crackhost status` lists the top offenders.
struct stOffender {
  CNetPrefix address;
  long nAttempts = 0;  // counted since the row was made
  time_t tFirst = 0;
  time_t tLast = 0;
};

// What a command changed, for a running daemon to follow: op "ban" (the
// target's row was written), "unban" (the rows overlapping the target were
// removed) or "flush" (every ban and count was removed; no target).
struct stStateChange {
  long nId = 0;
  std::string strOp;
  CNetPrefix target;
};

// The ban state on disk: one SQLite database, DIR/bans.sqlite, in WAL mode,
// shared by `crackhost run --ban` and the commands. It holds:
//   bans       one row per target ever banned: the running ban or the last
//              one (target, since, until, count, attempts, reason, dry_run)
//   attempts   the attempts within findtime, per target
//   offenders  the attempts of each source address, for status
//   logins     the known-good pairs (address, user, last success)
//   changes    what the commands changed, for a running daemon to follow
//   meta       the daemon's pid, source and start
// Every write is a transaction (or part of the one Begin opened), so a kill
// at any moment leaves the old or the new state. Every statement binds its
// values. Each table holds at most the row limit: when one grows past it,
// Prune-style removal cuts it to nine tenths, what has expired first.
//
// A file that is not a database of ours or fails its check at Open is moved
// aside (bans.sqlite.corrupt-EPOCH, with its -wal and -shm) with a log line,
// and a new one is started, when the caller allows it. A statement that
// finds corruption later marks the store corrupt (IsCorrupt): the caller
// then calls Recover, which does the same, and writes its state again.
//
// One object per thread; several processes may each have one open.
class CBanStore {
 public:
  static const size_t kDefaultMaxRows = 1000000;

  explicit CBanStore(size_t nMaxRows = kDefaultMaxRows);
  ~CBanStore();
  CBanStore(const CBanStore&) = delete;
  CBanStore& operator=(const CBanStore&) = delete;

  // Makes `strDir` and its parents (mode 0750) when missing. False with
  // `strError` set when it cannot be made or is no directory.
  static bool MakeStateDir(const std::string& strDir, std::string& strError);

  // The database file in `strDir`.
  static std::string PathIn(const std::string& strDir);

  // Opens (creating `strDir`, mode 0750, and the database) the state in
  // `strDir`. A corrupt or foreign file is moved aside and a new one made
  // when `bMayRecover`; otherwise that is an error. False with `strError`
  // set when no usable database could be opened.
  bool Open(const std::string& strDir, bool bMayRecover, std::string& strError);
  void Close();
  bool IsOpen() const { return m_pDb != nullptr; }

  // True once a statement found the database corrupt.
  bool IsCorrupt() const { return m_bCorrupt; }
  // Moves the corrupt database aside and opens a new, empty one. False with
  // `strError` set when that fails too.
  bool Recover(std::string& strError);

  // The last error of a failed call, one line.
  const std::string& LastError() const { return m_strLastError; }

  // A transaction over several writes: Begin, the writes, Commit (or
  // Rollback after a failed one). Each is false on failure (LastError).
  bool Begin();
  bool Commit();
  void Rollback();

  // Writes (or replaces) the row of `ban.target`.
  bool PutBan(const stBanRecord& ban);
  // Removes every ban row and the counted attempts of every target that
  // overlaps `prefix`; `vecRemoved` gets the ban rows removed.
  bool RemoveOverlapping(const CNetPrefix& prefix, std::vector<stBanRecord>& vecRemoved);
  // Removes every ban, attempt and offender row.
  bool RemoveAll();
  bool AddAttempt(const CNetPrefix& target, const stCountedAttempt& attempt);
  // Removes the counted attempts of `target` (a ban consumed them).
  bool ClearAttempts(const CNetPrefix& target);
  bool NoteOffender(const CNetPrefix& address, long nAttempts, time_t tAt);
  bool PutLogin(const CNetPrefix& address, const std::string& strUser, time_t tAt);
  bool AddChange(const std::string& strOp, const CNetPrefix& target, time_t tAt);
  bool SetMeta(const std::string& strKey, const std::string& strValue);

  // Reads. Each false on failure (LastError), with the output empty.
  bool ReadBans(std::vector<stBanRecord>& vecBans);
  bool ReadBan(const CNetPrefix& target, stBanRecord& ban, bool& bFound);
  bool ReadAttempts(time_t tAfter, std::vector<std::pair<CNetPrefix, stCountedAttempt>>& vecRead);
  bool ReadLogins(time_t tAfter, std::vector<stKnownLogin>& vecLogins);
  bool ReadTopOffenders(int nLimit, std::vector<stOffender>& vecOffenders);
  // The changes after `nAfterId`, oldest first.
  bool ReadChanges(long nAfterId, std::vector<stStateChange>& vecChanges);
  // The id of the latest change, 0 when there is none.
  bool LastChangeId(long& nId);
  bool GetMeta(const std::string& strKey, std::string& strValue, bool& bFound);

  // Whether another connection committed since the last call (the first
  // call says true). Cheap: no table is read.
  bool HasForeignCommits(bool& bChanged);

  // Removes what has expired at `tNow`: attempts findtime old, histories
  // whose ban ended `nForgetSeconds` ago, logins and offenders idle for 7
  // days, changes older than an hour but the last; then holds every table
  // to the row limit.
  bool Prune(time_t tNow, long nFindTime, long nForgetSeconds);

  // The rows of a table ("bans", "attempts", "offenders", "logins").
  bool CountRows(const std::string& strTable, long& nRows);

 private:
  bool OpenFile(const std::string& strPath, std::string& strError);
  bool MoveAside(const std::string& strWhy, std::string& strError);
  bool Exec(const char* pszSql);
  // Notes a failed call: LastError, and corruption.
  bool Fail(int nCode, const char* pszWhat);
  // Holds `strTable` to the row limit once its estimate passes it.
  bool Bound(int nTable, time_t tNow);
  bool Cut(int nTable, time_t tNow);

  sqlite3* m_pDb = nullptr;
  std::string m_strDir;
  std::string m_strPath;
  size_t m_nMaxRows;
  bool m_bCorrupt = false;
  std::string m_strLastError;
  long m_nDataVersion = -1;
  // Estimates of the rows of the four bounded tables: counted at Open and
  // after a cut, raised by each insert.
  long m_nRows[4] = {0, 0, 0, 0};
};
