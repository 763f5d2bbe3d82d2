/*
 * Keeps ban state in one SQLite file and turns each request into a prepared statement run through
 * CStatement, whose first error sticks and is passed to Fail. Open or Recover must succeed before
 * the other calls do useful work; on a closed store they return false. Opening checks the file,
 * then the schema version, then switches to WAL and creates the tables, so a rejected file is left
 * unaltered. Inserts into the four bounded tables raise a row estimate, and passing the limit
 * triggers a real count and a cut. Corruption is only flagged in m_bCorrupt; replacing the file is
 * left to Open and Recover.
 */
#include "ban/BanStore.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <sqlite3.h>

#include "vek/LogMessage.h"
#include "vek/TimeUtil.h"

namespace {

const char* const kFileName = "bans.sqlite";
const int kSchemaVersion = 1;
// How long a statement waits for another process's lock before it fails with SQLITE_BUSY.
const int kBusyTimeoutMs = 5000;
const long kIdleSeconds = 7L * 86400;  // logins and offenders
const long kChangeKeepSeconds = 3600;

// Run at every open, hence IF NOT EXISTS throughout. AUTOINCREMENT on changes keeps an id from
// being reused after its row is pruned, so a reader that remembers the last id it saw does not
// miss a later change.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS bans("
    " target TEXT PRIMARY KEY, since INTEGER NOT NULL, until INTEGER NOT NULL,"
    " count INTEGER NOT NULL, attempts INTEGER NOT NULL, reason TEXT NOT NULL,"
    " dry_run INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS bans_until ON bans(until);"
    "CREATE TABLE IF NOT EXISTS attempts("
    " target TEXT NOT NULL, at INTEGER NOT NULL, units INTEGER NOT NULL,"
    " attempts INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS attempts_at ON attempts(at);"
    "CREATE INDEX IF NOT EXISTS attempts_target ON attempts(target);"
    "CREATE TABLE IF NOT EXISTS offenders("
    " address TEXT PRIMARY KEY, attempts INTEGER NOT NULL, first INTEGER NOT NULL,"
    " last INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS offenders_last ON offenders(last);"
    "CREATE INDEX IF NOT EXISTS offenders_attempts ON offenders(attempts);"
    "CREATE TABLE IF NOT EXISTS logins("
    " address TEXT NOT NULL, user TEXT NOT NULL, at INTEGER NOT NULL,"
    " PRIMARY KEY(address, user));"
    "CREATE INDEX IF NOT EXISTS logins_at ON logins(at);"
    "CREATE TABLE IF NOT EXISTS changes("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, op TEXT NOT NULL, target TEXT NOT NULL,"
    " at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// The bounded tables and the order in which rows go when one is too large:
// what has expired first.
struct stBoundedTable {
  const char* pszName;
  // Goes into ORDER BY as it stands; the first rows in this order are deleted. It may use ?1,
  // which Cut binds to the current time.
  const char* pszCutOrder;
};
// The position here is the index used for m_nRows, Bound and Cut, so the order must match the
// numbers passed by PutBan (0), AddAttempt (1), NoteOffender (2) and PutLogin (3). For bans,
// "until > ?1" is 0 for an ended ban and 1 for a running one: at time 100, bans ending at 50, 80
// and 120 go in the order 50, 80, 120.
const stBoundedTable kBounded[4] = {
    {"bans", "until > ?1, until"},
    {"attempts", "at"},
    {"offenders", "last"},
    {"logins", "at"},
};

bool IsCorruptCode(int nCode) {
  // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_INDEX is 779, and
  // 779 & 0xff is 11, SQLITE_CORRUPT. Without the mask such variants would not be recognised,
  // since OpenFile turns extended codes on.
  int nPrimary = nCode & 0xff;
  return nPrimary == SQLITE_CORRUPT || nPrimary == SQLITE_NOTADB;
}

// One prepared statement, finalized on destruction. Bind* take 1-based
// indexes; Step is SQLITE_ROW, SQLITE_DONE or an error code.
class CStatement {
 public:
  // A closed store (null `pDb`) makes a statement that fails.
  CStatement(sqlite3* pDb, const char* pszSql) {
    m_nCode =
        pDb == nullptr ? SQLITE_MISUSE : sqlite3_prepare_v2(pDb, pszSql, -1, &m_pStmt, nullptr);
  }
  // Finalizing a null statement does nothing, so a failed prepare needs no special case.
  ~CStatement() { sqlite3_finalize(m_pStmt); }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;

  int Code() const { return m_nCode; }
  bool Ok() const { return m_nCode == SQLITE_OK; }
  // Skipped once an error is held, so callers can bind in a row and test only the result of Step.
  void Bind(int nIndex, long nValue) {
    if (Ok()) m_nCode = sqlite3_bind_int64(m_pStmt, nIndex, nValue);
  }
  void Bind(int nIndex, const std::string& strValue) {
    if (Ok()) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes. Callers pass temporaries such as
      // target.ToString(), which are gone before Step runs.
      m_nCode = sqlite3_bind_text(m_pStmt, nIndex, strValue.data(),
                                  static_cast<int>(strValue.size()), SQLITE_TRANSIENT);
    }
  }
  int Step() {
    if (!Ok()) return m_nCode;
    int nCode = sqlite3_step(m_pStmt);
    // ROW and DONE leave the held code at SQLITE_OK; only real errors are kept. A caller that gets
    // DONE where it needed a row therefore passes SQLITE_OK to Fail, which words that as an
    // unexpected result.
    if (nCode != SQLITE_ROW && nCode != SQLITE_DONE) m_nCode = nCode;
    return nCode;
  }
  // Long and Text are valid only while the last Step returned SQLITE_ROW.
  long Long(int nColumn) { return static_cast<long>(sqlite3_column_int64(m_pStmt, nColumn)); }
  std::string Text(int nColumn) {
    // The text is fetched before its length, because the fetch may convert the value and the
    // length must be that of the converted form. A NULL column gives an empty string.
    const unsigned char* pText = sqlite3_column_text(m_pStmt, nColumn);
    int nBytes = sqlite3_column_bytes(m_pStmt, nColumn);
    return pText == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(pText), static_cast<size_t>(nBytes));
  }

 private:
  sqlite3_stmt* m_pStmt = nullptr;
  int m_nCode = SQLITE_OK;
};

}  // namespace

bool CBanStore::MakeStateDir(const std::string& strDir, std::string& strError) {
  std::string strPath;
  // Runs one past the end so that the last component is made too. For "/var/lib/x" the prefixes
  // tried are "" (skipped), "/var", "/var/lib" and "/var/lib/x".
  for (size_t i = 0; i <= strDir.size(); ++i) {
    if (i < strDir.size() && strDir[i] != '/') continue;
    strPath = strDir.substr(0, i);
    if (strPath.empty()) continue;
    // EEXIST is accepted for anything of that name, even a plain file; the stat below settles
    // whether the whole path is a directory. An empty strDir makes nothing and fails there.
    if (mkdir(strPath.c_str(), 0750) != 0 && errno != EEXIST) {
      strError = "cannot make " + strPath + ": " + strerror(errno);
      return false;
    }
  }
  struct stat st;
  if (stat(strDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    strError = strDir + " is not a directory";
    return false;
  }
  return true;
}

namespace {

// Expects the columns in the order target, since, until, count, attempts, reason, dry_run, so each
// SELECT that feeds it must list them that way. False means the target text did not parse; callers
// skip such a row instead of failing the whole read.
bool ReadBanRow(CStatement& stmt, stBanRecord& ban) {
  if (!CNetPrefix::Parse(stmt.Text(0), ban.target)) return false;
  ban.tSince = stmt.Long(1);
  ban.tUntil = stmt.Long(2);
  ban.nCount = static_cast<int>(stmt.Long(3));
  ban.nAttempts = stmt.Long(4);
  ban.strReason = stmt.Text(5);
  ban.bDryRun = stmt.Long(6) != 0;
  return true;
}

}  // namespace

CBanStore::CBanStore(size_t nMaxRows) : m_nMaxRows(nMaxRows) {}

CBanStore::~CBanStore() { Close(); }

std::string CBanStore::PathIn(const std::string& strDir) { return strDir + "/" + kFileName; }

void CBanStore::Close() {
  // The _v2 form accepts a connection that still has unfinalized statements and frees it when the
  // last one is finalized.
  if (m_pDb != nullptr) sqlite3_close_v2(m_pDb);
  m_pDb = nullptr;
}

// Returns false in each case so that callers can write "return Fail(...)". It must run before
// Close, because the message text comes from the open connection.
bool CBanStore::Fail(int nCode, const char* pszWhat) {
  m_strLastError = std::string(pszWhat) + ": " +
                   (m_pDb == nullptr     ? "the state is not open"
                    : nCode == SQLITE_OK ? "an unexpected result"
                                         : sqlite3_errmsg(m_pDb));
  if (IsCorruptCode(nCode)) m_bCorrupt = true;
  return false;
}

bool CBanStore::Exec(const char* pszSql) {
  int nCode =
      m_pDb == nullptr ? SQLITE_MISUSE : sqlite3_exec(m_pDb, pszSql, nullptr, nullptr, nullptr);
  // sqlite3_exec stops at the first statement that fails, so later ones in the same string do not
  // run.
  if (nCode != SQLITE_OK) return Fail(nCode, "sqlite");
  return true;
}

bool CBanStore::Open(const std::string& strDir, bool bMayRecover, std::string& strError) {
  Close();
  m_strDir = strDir;
  m_strPath = PathIn(strDir);
  // Cleared so that the test after OpenFile reflects this file and not an earlier one.
  m_bCorrupt = false;
  if (!MakeStateDir(strDir, strError)) return false;
  // Made before SQLite makes it, so that it is not readable by others: it
  // names addresses and users.
  int nFd = open(m_strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (nFd < 0) {
    strError = "cannot open " + m_strPath + ": " + strerror(errno);
    return false;
  }
  // The file may now be empty, which SQLite takes as a new database; the checks in OpenFile pass
  // on it.
  close(nFd);
  if (OpenFile(m_strPath, strError)) return true;
  // Errors such as a lock or missing permission do not mark the store corrupt, so a sound file is
  // not moved aside because of them.
  if (!m_bCorrupt) return false;
  if (!bMayRecover) {
    strError = m_strPath + " is damaged (" + strError + "); crackhost run --ban moves it aside";
    return false;
  }
  // Copied because MoveAside takes the reason by reference while strError is also its output.
  std::string strWhy = strError;
  return MoveAside(strWhy, strError) && OpenFile(m_strPath, strError);
}

bool CBanStore::OpenFile(const std::string& strPath, std::string& strError) {
  Close();
  m_bCorrupt = false;
  int nCode =
      sqlite3_open_v2(strPath.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (nCode != SQLITE_OK) {
    // SQLite usually hands back a connection even when the open fails; Fail reads its message and
    // Close then releases it.
    Fail(nCode, "cannot open");
    strError = m_strLastError;
    Close();
    return false;
  }
  sqlite3_extended_result_codes(m_pDb, 1);
  sqlite3_busy_timeout(m_pDb, kBusyTimeoutMs);
  // Checked before anything is written to it: a file that is not ours is
  // moved aside as it was.
  bool bOk = true;
  {
    CStatement check(m_pDb, "PRAGMA quick_check");
    // A file that is not a database is normally found here, since sqlite3_open_v2 does not read
    // the content. A sound one yields the single row "ok"; otherwise the first row describes the
    // damage. The block ends the statement before the journal mode is changed.
    int nStep = check.Step();
    if (nStep != SQLITE_ROW) {
      bOk = Fail(check.Code(), "cannot check");
    } else if (check.Text(0) != "ok") {
      m_strLastError = "its check says: " + check.Text(0);
      m_bCorrupt = true;
      bOk = false;
    }
  }
  long nVersion = 0;
  if (bOk) {
    CStatement version(m_pDb, "PRAGMA user_version");
    bOk = version.Step() == SQLITE_ROW;
    if (!bOk) Fail(version.Code(), "cannot read the schema version");
    nVersion = bOk ? version.Long(0) : 0;
  }
  // 0 is the value of a database whose version was never set, so it is accepted as new. Any other
  // number than kSchemaVersion, for example 2, is treated like damage: Open then moves the file
  // aside or refuses it.
  if (bOk && nVersion != 0 && nVersion != kSchemaVersion) {
    m_strLastError = "schema version " + std::to_string(nVersion) + " is not ours";
    m_bCorrupt = true;
    bOk = false;
  }
  if (bOk) {
    CStatement mode(m_pDb, "PRAGMA journal_mode=WAL");
    bOk = mode.Step() == SQLITE_ROW && mode.Text(0) == "wal";
    if (!bOk) Fail(mode.Code(), "cannot use WAL mode");
  }
  // In WAL mode NORMAL skips the sync at each commit: a power loss may drop the latest commits but
  // does not damage the database.
  if (bOk) bOk = Exec("PRAGMA synchronous=NORMAL");
  if (bOk) {
    // Tables and version number are committed together, so a kill in between cannot leave a
    // half-made schema. IMMEDIATE takes the write lock at the start, so two processes opening at
    // once take turns.
    bOk = Exec("BEGIN IMMEDIATE") && Exec(kSchema) &&
          Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str()) && Exec("COMMIT");
    // Calls SQLite directly instead of Exec, so that the message of the first failure stays in
    // m_strLastError.
    if (!bOk) sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // Gives the estimates their starting values; from here inserts only raise them.
  for (int i = 0; bOk && i < 4; ++i) bOk = CountRows(kBounded[i].pszName, m_nRows[i]);
  if (!bOk) {
    strError = m_strLastError;
    Close();
    return false;
  }
  // Forces the next HasForeignCommits to report a change, so a caller rereads after each open.
  m_nDataVersion = -1;
  return true;
}

bool CBanStore::MoveAside(const std::string& strWhy, std::string& strError) {
  // The connection must let go of the file before it is renamed, or it would go on using the moved
  // one.
  Close();
  std::string strAside = m_strPath + ".corrupt-" + std::to_string(vek::CTimeUtil::GetCurrentTime());
  // rename replaces an existing target, so a free name is looked for first: a second move within
  // the same second gets ".1" appended, a third ".2".
  for (int i = 1; access(strAside.c_str(), F_OK) == 0; ++i) {
    strAside = m_strPath + ".corrupt-" + std::to_string(vek::CTimeUtil::GetCurrentTime()) + "." +
               std::to_string(i);
  }
  if (rename(m_strPath.c_str(), strAside.c_str()) != 0) {
    strError = "cannot move the damaged " + m_strPath + " aside: " + strerror(errno);
    return false;
  }
  // The side files must go along: a -wal left behind would be taken as the log of the new
  // database, and the moved file would lose commits held only there.
  for (const char* pszSuffix : {"-wal", "-shm"}) {
    std::string strFrom = m_strPath + pszSuffix;
    if (access(strFrom.c_str(), F_OK) == 0) rename(strFrom.c_str(), (strAside + pszSuffix).c_str());
  }
  vek::CLogMessage::GetInstance()->WriteLogMessage("crackhost: the ban state " + m_strPath +
                                                       " is damaged (" + strWhy + "); moved to " +
                                                       strAside + ", starting a new one",
                                                   vek::VEK_LOG_ERROR);
  // Created here for the same reason as in Open: the mode is set before SQLite would make the file
  // with its own.
  int nFd = open(m_strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (nFd >= 0) close(nFd);
  return true;
}

bool CBanStore::Recover(std::string& strError) {
  // The last error is the reason that goes to the log. Recover relies on m_strPath from an earlier
  // Open; if it fails, the store is closed.
  std::string strWhy = m_strLastError;
  if (!MoveAside(strWhy, strError)) return false;
  return OpenFile(m_strPath, strError);
}

// Takes the write lock now rather than at the first write, so waiting for another process happens
// here and not halfway through the transaction.
bool CBanStore::Begin() { return Exec("BEGIN IMMEDIATE"); }

bool CBanStore::Commit() { return Exec("COMMIT"); }

void CBanStore::Rollback() {
  // SQLite rolls back by itself after some errors. Autocommit is on when no transaction is open,
  // so the call is harmless then.
  if (m_pDb != nullptr && !sqlite3_get_autocommit(m_pDb)) {
    sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

bool CBanStore::PutBan(const stBanRecord& ban) {
  CStatement stmt(m_pDb,
                  "INSERT OR REPLACE INTO bans(target, since, until, count, attempts, reason,"
                  " dry_run) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  stmt.Bind(1, ban.target.ToString());
  stmt.Bind(2, static_cast<long>(ban.tSince));
  stmt.Bind(3, static_cast<long>(ban.tUntil));
  stmt.Bind(4, static_cast<long>(ban.nCount));
  stmt.Bind(5, ban.nAttempts);
  stmt.Bind(6, ban.strReason);
  stmt.Bind(7, ban.bDryRun ? 1L : 0L);
  if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot store a ban");
  // Raised even when a row was replaced, so the estimate may be too high. That costs at most an
  // extra count, since Cut counts before it deletes.
  ++m_nRows[0];
  return Bound(0, ban.tSince);
}

// Overlap cannot be expressed in the SQL, so all targets are read and compared here, and the
// matches are deleted by their exact stored text. Each DELETE commits on its own unless the caller
// has called Begin.
bool CBanStore::RemoveOverlapping(const CNetPrefix& prefix, std::vector<stBanRecord>& vecRemoved) {
  vecRemoved.clear();
  std::vector<std::string> vecTargets;
  {
    CStatement stmt(m_pDb,
                    "SELECT target, since, until, count, attempts, reason, dry_run FROM bans");
    int nStep;
    while ((nStep = stmt.Step()) == SQLITE_ROW) {
      stBanRecord ban;
      if (ReadBanRow(stmt, ban) && ban.target.Overlaps(prefix)) {
        vecRemoved.push_back(ban);
        vecTargets.push_back(stmt.Text(0));
      }
    }
    if (nStep != SQLITE_DONE) return Fail(stmt.Code(), "cannot read the bans");
  }
  {
    CStatement stmt(m_pDb, "SELECT DISTINCT target FROM attempts");
    int nStep;
    while ((nStep = stmt.Step()) == SQLITE_ROW) {
      CNetPrefix target;
      if (CNetPrefix::Parse(stmt.Text(0), target) && target.Overlaps(prefix)) {
        vecTargets.push_back(stmt.Text(0));
      }
    }
    if (nStep != SQLITE_DONE) return Fail(stmt.Code(), "cannot read the attempts");
  }
  // Deleting waits until both reads are finished, so no table changes under an open SELECT. A
  // target found in both tables is listed twice; its second round matches no rows.
  for (const std::string& strTarget : vecTargets) {
    for (const char* pszSql :
         {"DELETE FROM bans WHERE target = ?1", "DELETE FROM attempts WHERE target = ?1"}) {
      CStatement stmt(m_pDb, pszSql);
      stmt.Bind(1, strTarget);
      if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot remove a ban");
    }
  }
  return true;
}

bool CBanStore::RemoveAll() {
  // Logins, changes and meta stay. The row estimates are not lowered; the next count corrects
  // them.
  return Exec("DELETE FROM bans; DELETE FROM attempts; DELETE FROM offenders;");
}

bool CBanStore::AddAttempt(const CNetPrefix& target, const stCountedAttempt& attempt) {
  CStatement stmt(m_pDb,
                  "INSERT INTO attempts(target, at, units, attempts) VALUES(?1, ?2, ?3, ?4)");
  stmt.Bind(1, target.ToString());
  stmt.Bind(2, static_cast<long>(attempt.tAt));
  stmt.Bind(3, attempt.nUnits);
  stmt.Bind(4, attempt.nAttempts);
  if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot store an attempt");
  ++m_nRows[1];
  return Bound(1, attempt.tAt);
}

bool CBanStore::ClearAttempts(const CNetPrefix& target) {
  // Matches this exact target only, unlike RemoveOverlapping.
  CStatement stmt(m_pDb, "DELETE FROM attempts WHERE target = ?1");
  stmt.Bind(1, target.ToString());
  if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot clear attempts");
  return true;
}

bool CBanStore::NoteOffender(const CNetPrefix& address, long nAttempts, time_t tAt) {
  // A known address keeps its first time: 5 attempts at 100 and then 3 at 160 give attempts 8,
  // first 100, last 160.
  CStatement stmt(m_pDb,
                  "INSERT INTO offenders(address, attempts, first, last) VALUES(?1, ?2, ?3, ?3)"
                  " ON CONFLICT(address) DO UPDATE SET attempts = attempts + excluded.attempts,"
                  " last = excluded.last");
  stmt.Bind(1, address.ToString());
  stmt.Bind(2, nAttempts);
  stmt.Bind(3, static_cast<long>(tAt));
  if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot store an offender");
  ++m_nRows[2];
  return Bound(2, tAt);
}

bool CBanStore::PutLogin(const CNetPrefix& address, const std::string& strUser, time_t tAt) {
  // The key is the pair of address and user, so a repeated login only renews its time.
  CStatement stmt(m_pDb, "INSERT OR REPLACE INTO logins(address, user, at) VALUES(?1, ?2, ?3)");
  stmt.Bind(1, address.ToString());
  stmt.Bind(2, strUser);
  stmt.Bind(3, static_cast<long>(tAt));
  if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot store a login");
  ++m_nRows[3];
  return Bound(3, tAt);
}

bool CBanStore::AddChange(const std::string& strOp, const CNetPrefix& target, time_t tAt) {
  // The id is assigned by SQLite. This table has no row estimate; only Prune shortens it.
  CStatement stmt(m_pDb, "INSERT INTO changes(op, target, at) VALUES(?1, ?2, ?3)");
  stmt.Bind(1, strOp);
  stmt.Bind(2, target.ToString());
  stmt.Bind(3, static_cast<long>(tAt));
  if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot store a change");
  return true;
}

bool CBanStore::SetMeta(const std::string& strKey, const std::string& strValue) {
  CStatement stmt(m_pDb, "INSERT OR REPLACE INTO meta(key, value) VALUES(?1, ?2)");
  stmt.Bind(1, strKey);
  stmt.Bind(2, strValue);
  if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot store the daemon's state");
  return true;
}

bool CBanStore::GetMeta(const std::string& strKey, std::string& strValue, bool& bFound) {
  // Not found is success with bFound false and strValue untouched; callers must test both results.
  bFound = false;
  CStatement stmt(m_pDb, "SELECT value FROM meta WHERE key = ?1");
  stmt.Bind(1, strKey);
  int nStep = stmt.Step();
  if (nStep == SQLITE_ROW) {
    strValue = stmt.Text(0);
    bFound = true;
    return true;
  }
  if (nStep != SQLITE_DONE) return Fail(stmt.Code(), "cannot read the daemon's state");
  return true;
}

// Ended bans are returned as well, after the running ones; the caller compares tUntil with the
// time.
bool CBanStore::ReadBans(std::vector<stBanRecord>& vecBans) {
  vecBans.clear();
  CStatement stmt(m_pDb,
                  "SELECT target, since, until, count, attempts, reason, dry_run FROM bans"
                  " ORDER BY until DESC");
  int nStep;
  while ((nStep = stmt.Step()) == SQLITE_ROW) {
    stBanRecord ban;
    if (ReadBanRow(stmt, ban)) vecBans.push_back(ban);
  }
  if (nStep != SQLITE_DONE) {
    // A read that breaks off midway gives nothing rather than a partial list.
    vecBans.clear();
    return Fail(stmt.Code(), "cannot read the bans");
  }
  return true;
}

bool CBanStore::ReadBan(const CNetPrefix& target, stBanRecord& ban, bool& bFound) {
  bFound = false;
  CStatement stmt(m_pDb,
                  "SELECT target, since, until, count, attempts, reason, dry_run FROM bans"
                  " WHERE target = ?1");
  stmt.Bind(1, target.ToString());
  int nStep = stmt.Step();
  if (nStep == SQLITE_ROW) {
    // A row whose target does not parse counts as not found.
    bFound = ReadBanRow(stmt, ban);
    return true;
  }
  if (nStep != SQLITE_DONE) return Fail(stmt.Code(), "cannot read a ban");
  return true;
}

// The bound is exclusive and matches Prune: with time 1000 and a find time of 600, an attempt at
// 400 is pruned and one at 401 is kept, and tAfter 400 reads from 401 on.
bool CBanStore::ReadAttempts(time_t tAfter,
                             std::vector<std::pair<CNetPrefix, stCountedAttempt>>& vecRead) {
  vecRead.clear();
  CStatement stmt(m_pDb,
                  "SELECT target, at, units, attempts FROM attempts WHERE at > ?1 ORDER BY at");
  stmt.Bind(1, static_cast<long>(tAfter));
  int nStep;
  while ((nStep = stmt.Step()) == SQLITE_ROW) {
    CNetPrefix target;
    if (!CNetPrefix::Parse(stmt.Text(0), target)) continue;
    stCountedAttempt attempt;
    attempt.tAt = stmt.Long(1);
    attempt.nUnits = stmt.Long(2);
    attempt.nAttempts = stmt.Long(3);
    vecRead.emplace_back(target, attempt);
  }
  if (nStep != SQLITE_DONE) {
    vecRead.clear();
    return Fail(stmt.Code(), "cannot read the attempts");
  }
  return true;
}

bool CBanStore::ReadLogins(time_t tAfter, std::vector<stKnownLogin>& vecLogins) {
  vecLogins.clear();
  CStatement stmt(m_pDb, "SELECT address, user, at FROM logins WHERE at > ?1");
  stmt.Bind(1, static_cast<long>(tAfter));
  int nStep;
  while ((nStep = stmt.Step()) == SQLITE_ROW) {
    stKnownLogin login;
    if (!CNetPrefix::Parse(stmt.Text(0), login.address)) continue;
    login.strUser = stmt.Text(1);
    login.tAt = stmt.Long(2);
    vecLogins.push_back(login);
  }
  if (nStep != SQLITE_DONE) {
    vecLogins.clear();
    return Fail(stmt.Code(), "cannot read the logins");
  }
  return true;
}

// The limit applies before unparsable rows are skipped, so fewer than nLimit may come back. SQLite
// takes a negative limit as no limit.
bool CBanStore::ReadTopOffenders(int nLimit, std::vector<stOffender>& vecOffenders) {
  vecOffenders.clear();
  CStatement stmt(m_pDb,
                  "SELECT address, attempts, first, last FROM offenders"
                  " ORDER BY attempts DESC, last DESC LIMIT ?1");
  stmt.Bind(1, static_cast<long>(nLimit));
  int nStep;
  while ((nStep = stmt.Step()) == SQLITE_ROW) {
    stOffender offender;
    if (!CNetPrefix::Parse(stmt.Text(0), offender.address)) continue;
    offender.nAttempts = stmt.Long(1);
    offender.tFirst = stmt.Long(2);
    offender.tLast = stmt.Long(3);
    vecOffenders.push_back(offender);
  }
  if (nStep != SQLITE_DONE) {
    vecOffenders.clear();
    return Fail(stmt.Code(), "cannot read the offenders");
  }
  return true;
}

bool CBanStore::ReadChanges(long nAfterId, std::vector<stStateChange>& vecChanges) {
  vecChanges.clear();
  CStatement stmt(m_pDb, "SELECT id, op, target FROM changes WHERE id > ?1 ORDER BY id");
  stmt.Bind(1, nAfterId);
  int nStep;
  while ((nStep = stmt.Step()) == SQLITE_ROW) {
    stStateChange change;
    change.nId = stmt.Long(0);
    change.strOp = stmt.Text(1);
    // The result is deliberately not tested: a "flush" has no target, and dropping its row would
    // hide the change from the reader.
    CNetPrefix::Parse(stmt.Text(2), change.target);
    vecChanges.push_back(change);
  }
  if (nStep != SQLITE_DONE) {
    vecChanges.clear();
    return Fail(stmt.Code(), "cannot read the changes");
  }
  return true;
}

bool CBanStore::LastChangeId(long& nId) {
  nId = 0;
  // MAX over an empty table is NULL, which COALESCE turns into 0; one row comes back either way.
  CStatement stmt(m_pDb, "SELECT COALESCE(MAX(id), 0) FROM changes");
  if (stmt.Step() != SQLITE_ROW) return Fail(stmt.Code(), "cannot read the changes");
  nId = stmt.Long(0);
  return true;
}

bool CBanStore::HasForeignCommits(bool& bChanged) {
  bChanged = false;
  // The value moves when another connection commits, not for commits made through this one, so the
  // store's own writes are not reported. It is comparable only within one connection, which is why
  // OpenFile resets the remembered value.
  CStatement stmt(m_pDb, "PRAGMA data_version");
  if (stmt.Step() != SQLITE_ROW) return Fail(stmt.Code(), "cannot read the data version");
  long nVersion = stmt.Long(0);
  bChanged = nVersion != m_nDataVersion;
  m_nDataVersion = nVersion;
  return true;
}

bool CBanStore::CountRows(const std::string& strTable, long& nRows) {
  nRows = 0;
  bool bKnown = false;
  for (const stBoundedTable& table : kBounded) bKnown = bKnown || strTable == table.pszName;
  if (!bKnown) return false;
  // The name is one of ours, never input.
  CStatement stmt(m_pDb, ("SELECT COUNT(*) FROM " + strTable).c_str());
  if (stmt.Step() != SQLITE_ROW) return Fail(stmt.Code(), "cannot count rows");
  nRows = stmt.Long(0);
  return true;
}

bool CBanStore::Bound(int nTable, time_t tNow) {
  // Keeps inserts cheap: COUNT(*) walks the table, so it runs only when the estimate exceeds the
  // limit.
  if (m_nRows[nTable] <= static_cast<long>(m_nMaxRows)) return true;
  return Cut(nTable, tNow);
}

bool CBanStore::Cut(int nTable, time_t tNow) {
  const stBoundedTable& table = kBounded[nTable];
  // Replaces the estimate with the true count, which may show that nothing needs to go.
  if (!CountRows(table.pszName, m_nRows[nTable])) return false;
  if (m_nRows[nTable] <= static_cast<long>(m_nMaxRows)) return true;
  // Cutting a tenth below the limit spares the next inserts another cut. With a limit of 1000000
  // and 1000001 rows, 900000 are kept and 100001 deleted. Limits under 10 are kept whole, as the
  // division gives 0.
  long nKeep = static_cast<long>(m_nMaxRows - m_nMaxRows / 10);
  std::string strSql = std::string("DELETE FROM ") + table.pszName +
                       " WHERE rowid IN (SELECT rowid FROM " + table.pszName + " ORDER BY " +
                       table.pszCutOrder + " LIMIT ?2)";
  CStatement stmt(m_pDb, strSql.c_str());
  stmt.Bind(1, static_cast<long>(tNow));
  stmt.Bind(2, m_nRows[nTable] - nKeep);
  if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot cut a table to its limit");
  return CountRows(table.pszName, m_nRows[nTable]);
}

bool CBanStore::Prune(time_t tNow, long nFindTime, long nForgetSeconds) {
  struct stAged {
    const char* pszSql;
    long nAge;
  };
  // Each entry deletes rows whose time is at or before tNow minus its age. The newest change stays
  // whatever its age, so LastChangeId does not fall back to 0: of old ids 5, 6 and 7, only 7
  // remains.
  const stAged aged[] = {
      {"DELETE FROM attempts WHERE at <= ?1", nFindTime},
      {"DELETE FROM bans WHERE until <= ?1", nForgetSeconds},
      {"DELETE FROM logins WHERE at <= ?1", kIdleSeconds},
      {"DELETE FROM offenders WHERE last <= ?1", kIdleSeconds},
      {"DELETE FROM changes WHERE at <= ?1 AND id < (SELECT MAX(id) FROM changes)",
       kChangeKeepSeconds},
  };
  for (const stAged& entry : aged) {
    CStatement stmt(m_pDb, entry.pszSql);
    stmt.Bind(1, static_cast<long>(tNow - entry.nAge));
    if (stmt.Step() != SQLITE_DONE) return Fail(stmt.Code(), "cannot prune");
  }
  // Cut is called directly, not through Bound, so rows added by other processes, which the
  // estimates miss, are counted too.
  for (int i = 0; i < 4; ++i) {
    if (!Cut(i, tNow)) return false;
  }
  return true;
}
