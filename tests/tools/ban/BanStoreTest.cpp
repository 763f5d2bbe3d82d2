/*
 * Checks CBanStore against real SQLite files in a temporary directory: what it keeps, what it
 * drops and how it deals with a damaged database. Tests write bans, attempts, logins and offenders
 * at fixed offsets from kNow and read them back, in places after a reopen or through a second
 * store on the same file. Raw sqlite3 handles serve to inspect the file or to prepare it for
 * damage. Bans are mostly compared as text from Describe, so one string shows target, times,
 * counts and the dry-run mark.
 */
#include "ban/BanStore.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"

namespace {

const time_t kNow = 1800000000;

CNetPrefix Prefix(const char* pszText) {
  CNetPrefix prefix;
  EXPECT_TRUE(CNetPrefix::Parse(pszText, prefix)) << pszText;
  return prefix;
}

stBanRecord Ban(const char* pszTarget, time_t tSince, long nSeconds, int nCount = 1) {
  stBanRecord ban;
  ban.target = Prefix(pszTarget);
  ban.tSince = tSince;
  ban.tUntil = tSince + nSeconds;
  ban.nCount = nCount;
  ban.nAttempts = 5;
  ban.strReason = "5 attempts within 10m";
  return ban;
}

std::string Describe(const stBanRecord& ban) {
  return ban.target.ToString() + " " + std::to_string(ban.tSince - kNow) + "+" +
         std::to_string(ban.tUntil - ban.tSince) + " #" + std::to_string(ban.nCount) + " " +
         std::to_string(ban.nAttempts) + " " + ban.strReason + (ban.bDryRun ? " dry" : "");
}

std::vector<std::string> Describe(const std::vector<stBanRecord>& vecBans) {
  std::vector<std::string> vecText;
  for (const stBanRecord& ban : vecBans) vecText.push_back(Describe(ban));
  return vecText;
}

// A state directory in a private root; the clock stands at kNow, so the
// name of a file moved aside is known.
class BanStoreTest : public ::testing::Test {
 protected:
  std::string Dir() const { return m_root.RealPath("/state"); }
  std::string DbPath() const { return CBanStore::PathIn(Dir()); }

  void Open(CBanStore& store, bool bMayRecover = true) {
    std::string strError;
    ASSERT_TRUE(store.Open(Dir(), bMayRecover, strError)) << strError;
  }

  // The journal mode the database file says.
  std::string JournalMode() const {
    sqlite3* pDb = nullptr;
    std::string strMode;
    // Opened read-only, so asking cannot change the mode. If the open fails the result is an empty
    // string; the handle is closed in either case, as SQLite may hand one out along with an error.
    if (sqlite3_open_v2(DbPath().c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          pDb, "PRAGMA journal_mode",
          [](void* pMode, int, char** ppValues, char**) {
            *static_cast<std::string*>(pMode) = ppValues[0] != nullptr ? ppValues[0] : "";
            // A nonzero value would make sqlite3_exec abort the query.
            return 0;
          },
          &strMode, nullptr);
    }
    sqlite3_close(pDb);
    return strMode;
  }

  CTempRoot m_root;
  CManualClockScope m_clock{kNow};
  CHostCapture m_capture;
};

TEST_F(BanStoreTest, WhatIsWrittenComesBackAfterAReopen) {
  {
    // The scope closes the first store, so what the second one reads has come from disk. The
    // writes form one transaction and are kept only if Commit succeeds.
    CBanStore store;
    Open(store);
    ASSERT_TRUE(store.Begin());
    stBanRecord dry = Ban("2001:db8:1::/64", kNow - 100, 7200, 3);
    dry.bDryRun = true;
    ASSERT_TRUE(store.PutBan(Ban("192.0.2.7", kNow - 10, 3600)));
    ASSERT_TRUE(store.PutBan(dry));
    ASSERT_TRUE(store.PutBan(Ban("198.51.100.0/24", kNow - 9000, 3600, 2)));
    ASSERT_TRUE(store.AddAttempt(Prefix("192.0.2.8"), stCountedAttempt{kNow - 30, 3, 1}));
    ASSERT_TRUE(store.AddAttempt(Prefix("192.0.2.8"), stCountedAttempt{kNow - 900, 3, 1}));
    ASSERT_TRUE(store.AddAttempt(Prefix("192.0.2.9"), stCountedAttempt{kNow - 20, 12, 4}));
    // Log text is data: bound, never spliced into the statement.
    ASSERT_TRUE(store.PutLogin(Prefix("192.0.2.8"), "o'neil\"; DROP TABLE bans; --", kNow - 5));
    ASSERT_TRUE(store.NoteOffender(Prefix("192.0.2.8"), 1, kNow - 900));
    ASSERT_TRUE(store.NoteOffender(Prefix("192.0.2.8"), 1, kNow - 30));
    ASSERT_TRUE(store.NoteOffender(Prefix("192.0.2.9"), 4, kNow - 20));
    ASSERT_TRUE(store.Commit());
  }
  // WAL mode is recorded in the database file and outlives the connection that set it, so it can
  // be read here with the store closed.
  EXPECT_EQ("wal", JournalMode());

  CBanStore store;
  Open(store);
  std::vector<stBanRecord> vecBans;
  // The order is by end, latest first, and not by insertion: the ends are kNow + 7100, kNow + 3590
  // and kNow - 5400. The last ban is over but is still read back.
  ASSERT_TRUE(store.ReadBans(vecBans));
  EXPECT_EQ((std::vector<std::string>{"2001:db8:1::/64 -100+7200 #3 5 5 attempts within 10m dry",
                                      "192.0.2.7 -10+3600 #1 5 5 attempts within 10m",
                                      "198.51.100.0/24 -9000+3600 #2 5 5 attempts within 10m"}),
            Describe(vecBans));
  std::vector<std::pair<CNetPrefix, stCountedAttempt>> vecAttempts;
  // The attempt at kNow - 900 lies before the cut at kNow - 600; the other two come back oldest
  // first.
  ASSERT_TRUE(store.ReadAttempts(kNow - 600, vecAttempts));
  ASSERT_EQ(2u, vecAttempts.size());
  EXPECT_EQ("192.0.2.8", vecAttempts[0].first.ToString());
  EXPECT_EQ(kNow - 30, vecAttempts[0].second.tAt);
  EXPECT_EQ("192.0.2.9", vecAttempts[1].first.ToString());
  EXPECT_EQ(12, vecAttempts[1].second.nUnits);
  EXPECT_EQ(4, vecAttempts[1].second.nAttempts);
  std::vector<stKnownLogin> vecLogins;
  ASSERT_TRUE(store.ReadLogins(kNow - 7 * 86400, vecLogins));
  ASSERT_EQ(1u, vecLogins.size());
  EXPECT_EQ("o'neil\"; DROP TABLE bans; --", vecLogins[0].strUser);
  std::vector<stOffender> vecOffenders;
  ASSERT_TRUE(store.ReadTopOffenders(10, vecOffenders));
  ASSERT_EQ(2u, vecOffenders.size());
  EXPECT_EQ("192.0.2.9", vecOffenders[0].address.ToString());
  EXPECT_EQ(4, vecOffenders[0].nAttempts);
  EXPECT_EQ("192.0.2.8", vecOffenders[1].address.ToString());
  EXPECT_EQ(2, vecOffenders[1].nAttempts);
  EXPECT_EQ(kNow - 900, vecOffenders[1].tFirst);
  EXPECT_EQ(kNow - 30, vecOffenders[1].tLast);
}

TEST_F(BanStoreTest, ADamagedFileIsMovedAsideAndANewOneStarted) {
  struct stDamage {
    const char* pszName;
    std::string strContent;  // empty: a real database of another schema
  };
  // The explicit length of 16 keeps the zero byte that ends SQLite's header string; without it the
  // std::string would stop after 15. With 4080 bytes more that file is 4096 bytes long.
  const stDamage cases[] = {
      {"not a database", std::string(8192, 'x')},
      {"a database's header, then garbage",
       std::string("SQLite format 3\0", 16) + std::string(4080, '\xff')},
      {"a database of another schema version", ""},
  };
  for (const stDamage& c : cases) {
    SCOPED_TRACE(c.pszName);
    // The clock stands still, so the name of the file moved aside is the same for each case; a
    // fresh directory keeps the cases apart.
    m_root.Remove("/state");
    m_root.MakeDir("/state");
    if (c.strContent.empty()) {
      sqlite3* pDb = nullptr;
      ASSERT_EQ(SQLITE_OK, sqlite3_open(DbPath().c_str(), &pDb));
      // This file is valid SQLite; Open must treat a foreign schema as damage too.
      ASSERT_EQ(SQLITE_OK, sqlite3_exec(pDb, "CREATE TABLE t(x); PRAGMA user_version=7;", nullptr,
                                        nullptr, nullptr));
      sqlite3_close(pDb);
    } else {
      m_root.WriteFile("/state/bans.sqlite", c.strContent);
    }
    std::string strBefore = m_root.ReadFile("/state/bans.sqlite");

    // A command with a daemon running does not move it.
    CBanStore refused;
    std::string strError;
    EXPECT_FALSE(refused.Open(Dir(), false, strError));
    EXPECT_NE(std::string::npos, strError.find("is damaged")) << strError;
    EXPECT_TRUE(strBefore == m_root.ReadFile("/state/bans.sqlite")) << "it was changed";

    // The refused Open and the earlier cases may have logged as well; after clearing, the counts
    // of 1 below belong to this Open.
    m_capture.Clear();
    CBanStore store;
    Open(store);
    std::string strAside = "bans.sqlite.corrupt-" + std::to_string(kNow);
    EXPECT_TRUE(strBefore == m_root.ReadFile("/state/" + strAside)) << "not moved as it was";
    EXPECT_EQ(1u, m_capture.CountLogs("the ban state " + DbPath() + " is damaged"));
    EXPECT_EQ(1u,
              m_capture.CountLogs("moved to " + Dir() + "/" + strAside + ", starting a new one"));
    ASSERT_TRUE(store.PutBan(Ban("192.0.2.7", kNow, 60)));
    std::vector<stBanRecord> vecBans;
    ASSERT_TRUE(store.ReadBans(vecBans));
    EXPECT_EQ(1u, vecBans.size());
  }
}

TEST_F(BanStoreTest, ADamageFoundWhileOpenIsRecovered) {
  CBanStore store;
  Open(store);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(store.AddAttempt(Prefix("192.0.2.7"), stCountedAttempt{kNow, 3, 1}));
  }
  sqlite3* pDb = nullptr;
  // The checkpoint moves the rows from the write-ahead log into the main file and empties the log.
  // Otherwise the store could still read good pages from the log, and spoiling the main file might
  // go unnoticed.
  ASSERT_EQ(SQLITE_OK, sqlite3_open(DbPath().c_str(), &pDb));
  ASSERT_EQ(SQLITE_OK,
            sqlite3_exec(pDb, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr));
  sqlite3_close(pDb);
  // Pages past the header overwritten, as a failing disk would.
  std::string strContent = m_root.ReadFile("/state/bans.sqlite");
  ASSERT_GT(strContent.size(), 8192u);
  // The first 4096 bytes, with the header, stay intact, so the damage shows when later pages are
  // read.
  for (size_t i = 4096; i < strContent.size(); ++i) strContent[i] = '\x5a';
  m_root.WriteFile("/state/bans.sqlite", strContent);

  std::vector<std::pair<CNetPrefix, stCountedAttempt>> vecAttempts;
  // A call fails first, then IsCorrupt tells that damage was the cause, and only then is Recover
  // called. The old rows are not carried over: the new database is empty and takes writes at once.
  EXPECT_FALSE(store.ReadAttempts(0, vecAttempts));
  ASSERT_TRUE(store.IsCorrupt()) << store.LastError();
  std::string strError;
  ASSERT_TRUE(store.Recover(strError)) << strError;
  EXPECT_EQ(1u, m_capture.CountLogs("is damaged"));
  EXPECT_TRUE(store.ReadAttempts(0, vecAttempts));
  EXPECT_TRUE(vecAttempts.empty());
  EXPECT_TRUE(store.PutBan(Ban("192.0.2.7", kNow, 60)));
}

TEST_F(BanStoreTest, TablesStayWithinTheirLimitExpiredRowsFirst) {
  CBanStore store(10);
  Open(store);
  // Eight bans that ended, then six running ones: the ended go first.
  for (int i = 1; i <= 8; ++i) {
    std::string strTarget = "192.0.2." + std::to_string(i);
    ASSERT_TRUE(store.PutBan(Ban(strTarget.c_str(), kNow - 10000 + i, 3600)));
  }
  for (int i = 1; i <= 6; ++i) {
    std::string strTarget = "198.51.100." + std::to_string(i);
    ASSERT_TRUE(store.PutBan(Ban(strTarget.c_str(), kNow, 3600 * i)));
  }
  long nRows = 0;
  ASSERT_TRUE(store.CountRows("bans", nRows));
  EXPECT_LE(nRows, 10);
  std::vector<stBanRecord> vecBans;
  ASSERT_TRUE(store.ReadBans(vecBans));
  int nRunning = 0;
  for (const stBanRecord& ban : vecBans) nRunning += ban.IsActive(kNow) ? 1 : 0;
  EXPECT_EQ(6, nRunning);
  // Ended ones that are left are the latest to end.
  for (const stBanRecord& ban : vecBans) {
    if (!ban.IsActive(kNow)) {
      // 14 bans went in against a limit of 10. With ten rows left, the six running ones leave room
      // for four ended ones, those with i from 5 to 8, so none may start before kNow - 10000 + 5;
      // trimming further would only raise that bound.
      EXPECT_GE(ban.tSince, kNow - 10000 + 5) << Describe(ban);
    }
  }
  // More running bans than the limit: those that end soonest go.
  for (int i = 7; i <= 20; ++i) {
    std::string strTarget = "198.51.100." + std::to_string(i);
    ASSERT_TRUE(store.PutBan(Ban(strTarget.c_str(), kNow, 3600 * i)));
  }
  ASSERT_TRUE(store.ReadBans(vecBans));
  EXPECT_LE(vecBans.size(), 10u);
  EXPECT_EQ("198.51.100.20", vecBans.front().target.ToString());

  // Attempts: the oldest go.
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(store.AddAttempt(Prefix("192.0.2.9"), stCountedAttempt{kNow + i, 3, 1}));
  }
  ASSERT_TRUE(store.CountRows("attempts", nRows));
  EXPECT_LE(nRows, 10);
  std::vector<std::pair<CNetPrefix, stCountedAttempt>> vecAttempts;
  ASSERT_TRUE(store.ReadAttempts(0, vecAttempts));
  ASSERT_FALSE(vecAttempts.empty());
  EXPECT_EQ(kNow + 24, vecAttempts.back().second.tAt);
  // Of the times kNow to kNow + 24, the newest ten begin at kNow + 15.
  EXPECT_GE(vecAttempts.front().second.tAt, kNow + 15);
}

TEST_F(BanStoreTest, PruneDropsWhatHasExpired) {
  CBanStore store;
  Open(store);
  ASSERT_TRUE(store.PutBan(Ban("192.0.2.1", kNow - 8 * 86400, 3600)));  // ended a week ago
  ASSERT_TRUE(store.PutBan(Ban("192.0.2.2", kNow - 86400, 3600)));      // ended a day ago
  ASSERT_TRUE(store.AddAttempt(Prefix("192.0.2.3"), stCountedAttempt{kNow - 600, 3, 1}));
  ASSERT_TRUE(store.AddAttempt(Prefix("192.0.2.3"), stCountedAttempt{kNow - 599, 3, 1}));
  ASSERT_TRUE(store.PutLogin(Prefix("192.0.2.4"), "alice", kNow - 7 * 86400));
  ASSERT_TRUE(store.PutLogin(Prefix("192.0.2.4"), "bob", kNow - 7 * 86400 + 1));
  // The cuts include their edge: an attempt exactly 600 s old goes and one of 599 s stays, and
  // likewise for logins at seven days. Both bans are over, yet the one that ended 23 hours ago is
  // kept, while the one that ended 7 days and 23 hours ago is dropped.
  ASSERT_TRUE(store.Prune(kNow, 600, 7 * 86400));
  std::vector<stBanRecord> vecBans;
  ASSERT_TRUE(store.ReadBans(vecBans));
  ASSERT_EQ(1u, vecBans.size());
  EXPECT_EQ("192.0.2.2", vecBans[0].target.ToString());
  long nRows = 0;
  ASSERT_TRUE(store.CountRows("attempts", nRows));
  EXPECT_EQ(1, nRows);
  std::vector<stKnownLogin> vecLogins;
  ASSERT_TRUE(store.ReadLogins(0, vecLogins));
  ASSERT_EQ(1u, vecLogins.size());
  EXPECT_EQ("bob", vecLogins[0].strUser);
}

TEST_F(BanStoreTest, AnotherConnectionSeesTheChanges) {
  CBanStore daemon;
  Open(daemon);
  bool bChanged = false;
  ASSERT_TRUE(daemon.HasForeignCommits(bChanged));
  ASSERT_TRUE(daemon.PutBan(Ban("192.0.2.7", kNow, 3600)));
  ASSERT_TRUE(daemon.HasForeignCommits(bChanged));
  EXPECT_FALSE(bChanged) << "its own writes are not foreign";

  CBanStore command;
  Open(command);
  std::vector<stBanRecord> vecRemoved;
  ASSERT_TRUE(command.PutBan(Ban("192.0.2.0/24", kNow, 60)));
  ASSERT_TRUE(command.PutBan(Ban("10.0.0.1", kNow, 60)));
  ASSERT_TRUE(command.AddAttempt(Prefix("192.0.2.9"), stCountedAttempt{kNow, 3, 1}));
  // The removal and its change record go into one transaction, so another connection sees both or
  // neither.
  ASSERT_TRUE(command.Begin());
  ASSERT_TRUE(command.RemoveOverlapping(Prefix("192.0.2.7"), vecRemoved));
  ASSERT_TRUE(command.AddChange("unban", Prefix("192.0.2.7"), kNow));
  ASSERT_TRUE(command.Commit());
  std::vector<std::string> vecNames;
  for (const stBanRecord& ban : vecRemoved) vecNames.push_back(ban.target.ToString());
  std::sort(vecNames.begin(), vecNames.end());
  EXPECT_EQ((std::vector<std::string>{"192.0.2.0/24", "192.0.2.7"}), vecNames);

  ASSERT_TRUE(daemon.HasForeignCommits(bChanged));
  EXPECT_TRUE(bChanged);
  std::vector<stStateChange> vecChanges;
  ASSERT_TRUE(daemon.ReadChanges(0, vecChanges));
  ASSERT_EQ(1u, vecChanges.size());
  EXPECT_EQ("unban", vecChanges[0].strOp);
  EXPECT_EQ("192.0.2.7", vecChanges[0].target.ToString());
  std::vector<stBanRecord> vecBans;
  ASSERT_TRUE(daemon.ReadBans(vecBans));
  ASSERT_EQ(1u, vecBans.size());
  EXPECT_EQ("10.0.0.1", vecBans[0].target.ToString());
  // The counts of targets that overlap the one unbanned go; 192.0.2.9's
  // own stays.
  ASSERT_TRUE(command.AddAttempt(Prefix("192.0.2.7"), stCountedAttempt{kNow, 3, 1}));
  // The /29 covers .0 to .7, so the count of .7 goes while .9 lies outside.
  ASSERT_TRUE(command.RemoveOverlapping(Prefix("192.0.2.0/29"), vecRemoved));
  std::vector<std::pair<CNetPrefix, stCountedAttempt>> vecAttempts;
  ASSERT_TRUE(daemon.ReadAttempts(0, vecAttempts));
  ASSERT_EQ(1u, vecAttempts.size());
  EXPECT_EQ("192.0.2.9", vecAttempts[0].first.ToString());
  // The id serves as a cursor: only later changes are returned. The RemoveOverlapping just above
  // came after that id, so a removal alone records no change; AddChange does that.
  ASSERT_TRUE(daemon.ReadChanges(vecChanges[0].nId, vecChanges));
  EXPECT_TRUE(vecChanges.empty());
}

}  // namespace
