#include "EventCheck/LoginAttemptCounter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const time_t kNow = 1741168862;

// The reporting counts a jump from `nBefore` to `nAfter` passes.
std::vector<long> Passed(long (*pfnNext)(long), long nBefore, long nAfter) {
  std::vector<long> vecCounts;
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
  counter.CountFailed("192.0.2.7", "root", -5, kNow, nBefore, nAfter);
  EXPECT_EQ(2, nAfter);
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
  counter.CountFailed("10.0.0.1", "root", 1, kNow, nBefore, nCount);
  EXPECT_EQ(2, nCount);
}

}  // namespace
