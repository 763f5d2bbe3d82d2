/*
 * Drives a counter of login attempts per address, which keeps failed and invalid-user attempts
 * apart, by its public calls. A counting call hands back the address's count before and after it,
 * and that pair tells which reporting counts a jump crossed. Time goes in as an argument, so
 * ageing and the once-a-minute log limit are checked without waiting. In the eviction test the
 * order of calls matters: each step builds on the evictions and log times left by the earlier
 * ones.
 */
#include "EventCheck/LoginAttemptCounter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HostCapture.h"

namespace {

const time_t kNow = 1741168862;

// The reporting counts a jump from `nBefore` to `nAfter` passes.
std::vector<long> Passed(long (*pfnNext)(long), long nBefore, long nAfter) {
  std::vector<long> vecCounts;
  // Starts strictly above nBefore, so a count reached earlier is not reported again, and ends past
  // nAfter or at kNoReportCount. From 4 to 13 this gives 6 and 12; from 1000 to 1499 it gives
  // nothing, as the next is 1500.
  for (long nCount = pfnNext(nBefore);
       nCount != CLoginAttemptCounter::kNoReportCount && nCount <= nAfter;
       nCount = pfnNext(nCount)) {
    vecCounts.push_back(nCount);
  }
  return vecCounts;
}

TEST(LoginAttemptCounterTest, JumpsPassEveryReportingCountOnTheWay) {
  struct stJump {
    bool bInvalid;
    long nBefore;
    long nAttempts;
    std::vector<long> vecPassed;
  };
  // The two kinds differ in the higher counts: failed attempts going from 99 to 1001 pass 100, 500
  // and 1000, while invalid ones going from 50 to 650 pass only 100.
  const stJump kJumps[] = {
      {false, 0, 1, {1}},
      {false, 1, 4, {}},
      {false, 4, 9, {6, 12}},
      {false, 0, 13, {1, 6, 12}},
      {false, 99, 902, {100, 500, 1000}},
      {false, 1000, 499, {}},
      {false, 1499, 1, {1500}},
      {true, 0, 1, {1}},
      {true, 4, 9, {6, 12}},
      {true, 50, 600, {100}},
      {true, 100, 5000, {}},
  };
  for (const stJump& jump : kJumps) {
    SCOPED_TRACE(std::to_string(jump.nBefore) + " + " + std::to_string(jump.nAttempts) +
                 (jump.bInvalid ? " invalid" : " failed"));
    CLoginAttemptCounter counter;
    long nBefore = -1;
    long nAfter = -1;
    // A start of 0 must skip this call, since a call with 0 attempts still counts one. The start
    // is counted for "root" and the jump for "bob", so the sums checked below hold only if the
    // count belongs to the address, whatever the user.
    if (jump.nBefore > 0) {
      if (jump.bInvalid) {
        counter.CountInvalid("192.0.2.7", "root", jump.nBefore, kNow, nBefore, nAfter);
      } else {
        counter.CountFailed("192.0.2.7", "root", jump.nBefore, kNow, nBefore, nAfter);
      }
    }
    if (jump.bInvalid) {
      counter.CountInvalid("192.0.2.7", "bob", jump.nAttempts, kNow, nBefore, nAfter);
    } else {
      counter.CountFailed("192.0.2.7", "bob", jump.nAttempts, kNow, nBefore, nAfter);
    }
    EXPECT_EQ(jump.nBefore, nBefore);
    EXPECT_EQ(jump.nBefore + jump.nAttempts, nAfter);
    long (*pfnNext)(long) = jump.bInvalid ? CLoginAttemptCounter::NextInvalidReportCount
                                          : CLoginAttemptCounter::NextFailedReportCount;
    EXPECT_EQ(jump.vecPassed, Passed(pfnNext, nBefore, nAfter));
  }
}

// A count from a line is data: none counts less than one attempt or more
// than the most one call may add.
TEST(LoginAttemptCounterTest, AttemptsOfOneCallAreBounded) {
  CLoginAttemptCounter counter;
  long nBefore = -1;
  long nAfter = -1;
  counter.CountFailed("192.0.2.7", "root", 0, kNow, nBefore, nAfter);
  EXPECT_EQ(1, nAfter);
  // Raised to one attempt rather than subtracted, so the count goes from 1 to 2.
  counter.CountFailed("192.0.2.7", "root", -5, kNow, nBefore, nAfter);
  EXPECT_EQ(2, nAfter);
  // An address not counted before, so nAfter is the bound itself. The shift needs a long of 64
  // bits.
  counter.CountInvalid("192.0.2.8", "bob", 1L << 40, kNow, nBefore, nAfter);
  EXPECT_EQ(CLoginAttemptCounter::kMaxAttemptsPerCall, nAfter);
  EXPECT_EQ(1u, counter.GetFailedLoginCount());
  EXPECT_EQ(1u, counter.GetInvalidLoginCount());
}

// Cleaning walks the hash maps while it erases: every record past its
// lifetime goes, every other stays, however many there are.
TEST(LoginAttemptCounterTest, CleaningErasesExactlyTheOldRecords) {
  CLoginAttemptCounter counter;
  long nBefore = 0;
  long nAfter = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string strAddress =
        "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    // One second beyond the lifetime for every third address: 1000 of the 3000 are old, which
    // leaves 2000 of each kind.
    const time_t tWhen = i % 3 == 0 ? kNow - CLoginAttemptCounter::kRecordLifetime - 1 : kNow;
    counter.CountFailed(strAddress, "root", 1, tWhen, nBefore, nAfter);
    counter.CountInvalid(strAddress, "bob", 1, tWhen, nBefore, nAfter);
  }
  counter.CleanRecordCache(kNow);
  EXPECT_EQ(2000u, counter.GetFailedLoginCount());
  EXPECT_EQ(2000u, counter.GetInvalidLoginCount());
  long nCount = 0;
  counter.CountFailed("10.0.0.0", "root", 1, kNow, nBefore, nCount);
  EXPECT_EQ(1, nCount);  // cleaned: counts from 1 again
  // i = 1 was stamped kNow, so its record survived and goes on from 1 to 2.
  counter.CountFailed("10.0.0.1", "root", 1, kNow, nBefore, nCount);
  EXPECT_EQ(2, nCount);
}

// Room for `nRecords` records of addresses whose user is "root".
size_t RoomFor(size_t nRecords) { return nRecords * CAddressRecordMap::kRecordBytes + 100; }

std::string Address(int i) {
  return "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

// Evictions of each kind are logged at level 2 at the first, then at most
// once a minute while they go on, and what is left untold at the cleaning.
TEST(LoginAttemptCounterTest, EvictionsAreLoggedAtTheFirstThenAtMostOnceAMinute) {
  CHostCapture capture;
  CLoginAttemptCounter counter(RoomFor(3));
  long nBefore = 0;
  long nAfter = 0;
  // Never reset, so each failure comes from a new address and needs a new record; once three are
  // held, each one costs an eviction.
  int nNext = 0;
  auto fail = [&](int nAddresses, time_t tWhen) {
    for (int i = 0; i < nAddresses; ++i) {
      counter.CountFailed(Address(nNext++), "root", 1, tWhen, nBefore, nAfter);
    }
  };
  auto lines = [&] {
    std::vector<std::string> vecLines;
    for (const CHostCapture::stLogLine& line : capture.Logs()) {
      EXPECT_EQ(2, line.nLevel);
      EXPECT_EQ("EventCheck/SysLoginLog", line.strFile);
      vecLines.push_back(line.strText);
    }
    // Emptied on each call, so an expectation sees only the lines logged since the one before it.
    capture.Clear();
    return vecLines;
  };
  const std::string kFailedLine = "failed-login records at their memory bound (3 held): ";
  fail(3, kNow);
  EXPECT_EQ(std::vector<std::string>{}, lines());
  fail(1, kNow);
  EXPECT_EQ(std::vector<std::string>{kFailedLine +
                                     "1 with the fewest attempts evicted since the last line, 1 "
                                     "in all"},
            lines());
  // These five evictions fall 30 seconds after the first line and stay untold; the one at 60
  // seconds brings them out as 5 + 1 = 6, and 1 + 6 = 7 in all.
  fail(5, kNow + 30);
  EXPECT_EQ(std::vector<std::string>{}, lines());
  fail(1, kNow + 60);
  EXPECT_EQ(std::vector<std::string>{kFailedLine +
                                     "6 with the fewest attempts evicted since the last line, 7 "
                                     "in all"},
            lines());
  fail(2, kNow + 61);
  EXPECT_EQ(std::vector<std::string>{}, lines());
  // The failed records are full, yet this evicts nothing: the bound applies to each kind by
  // itself.
  counter.CountInvalid("192.0.2.1", "bob", 1, kNow + 61, nBefore, nAfter);
  EXPECT_EQ(std::vector<std::string>{}, lines());

  // Cleaning does not wait for the minute to pass: the two evictions at 61 seconds are told only
  // two seconds after the last line. The next cleaning has nothing left to tell.
  counter.CleanRecordCache(kNow + 62);
  EXPECT_EQ(std::vector<std::string>{kFailedLine +
                                     "2 with the fewest attempts evicted since the last line, 9 "
                                     "in all"},
            lines());
  counter.CleanRecordCache(kNow + 63);
  EXPECT_EQ(std::vector<std::string>{}, lines());
  for (int i = 0; i < 4; ++i) {
    counter.CountInvalid(Address(i), "bob", 1, kNow + 64, nBefore, nAfter);
  }
  // The second eviction comes within the minute of the first line.
  EXPECT_EQ(std::vector<std::string>{"invalid-user records at their memory bound (3 held): 1 with "
                                     "the fewest attempts evicted since the last line, 1 in all"},
            lines());
  // Nine failed and two invalid-user evictions; the total includes the last one, which no line has
  // told yet.
  EXPECT_EQ(11, counter.GetEvictedCount());
  EXPECT_EQ(3u, counter.GetFailedLoginCount());
  EXPECT_EQ(3u, counter.GetInvalidLoginCount());
}

// The records of each kind, walked and taken back into another counter,
// are that kind's there, with their counts, times and users.
TEST(LoginAttemptCounterTest, RecordsOfEachKindAreWalkedAndTakenBack) {
  CLoginAttemptCounter counter;
  long nBefore = 0;
  long nAfter = 0;
  counter.CountFailed("192.0.2.7", "root", 7, kNow, nBefore, nAfter);
  // The same address as the failed record but another count, so mixing up the kinds would show in
  // the checks below.
  counter.CountInvalid("192.0.2.7", "bob", 2, kNow - 5, nBefore, nAfter);
  counter.CountInvalid("2001:db8::1", "oracle", 1, kNow, nBefore, nAfter);

  CLoginAttemptCounter copy;
  // Insertion is by kind, so each walk must feed the matching insert.
  counter.ForEachFailed([&](const std::string& strAddress, const CLoginEvent& record) {
    EXPECT_TRUE(copy.InsertFailed(strAddress, record, kNow));
  });
  counter.ForEachInvalid([&](const std::string& strAddress, const CLoginEvent& record) {
    EXPECT_TRUE(copy.InsertInvalid(strAddress, record, kNow));
  });
  EXPECT_EQ(1u, copy.GetFailedLoginCount());
  EXPECT_EQ(2u, copy.GetInvalidLoginCount());
  long nCount = 0;
  EXPECT_TRUE(copy.IsSShCrackLogin("192.0.2.7", nCount));
  // The failed count, not the 2 invalid-user attempts of the same address.
  EXPECT_EQ(7, nCount);
  std::vector<std::string> vecInvalid;
  copy.ForEachInvalid([&](const std::string& strAddress, const CLoginEvent& record) {
    vecInvalid.push_back(strAddress + " " + std::to_string(record.m_nCount) + " " +
                         std::to_string(record.m_tLastTime - kNow) + " " + record.m_strUser);
  });
  // Order is compared too: the address counted last comes first. The -5 shows that the record kept
  // its own time instead of taking the kNow passed at insertion.
  EXPECT_EQ((std::vector<std::string>{"2001:db8::1 1 0 oracle", "192.0.2.7 2 -5 bob"}), vecInvalid);
  // Counting goes on from the counts taken back.
  copy.CountInvalid("192.0.2.7", "bob", 4, kNow, nBefore, nAfter);
  // 2 + 4 = 6: the invalid-user count goes on alone, without the 7 failures of this address.
  EXPECT_EQ(2, nBefore);
  EXPECT_EQ(6, nAfter);
}

}  // namespace
