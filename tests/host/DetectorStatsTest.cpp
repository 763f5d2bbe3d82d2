/*
 * Checks the detector's counters under concurrent writers, the rule for accepting event stamps,
 * and the reset of the shared instance. A manual clock holds the current time at kNow, which keeps
 * the limit for future stamps fixed.
 */
#include "agent/DetectorStats.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ManualClockScope.h"

namespace {

const time_t kNow = 1741168862;  // 2025-03-05 10:01:02 UTC

// The module's threads update at once while the host reads: no update is
// lost, and the newest stamp is the largest one noted.
TEST(DetectorStatsTest, KeepsEveryUpdateOfConcurrentWriters) {
  CManualClockScope clock(kNow);
  CDetectorStats stats;
  const int kThreads = 4;
  const int kRounds = 20000;
  std::vector<std::thread> vecThreads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value, because the loop changes it while the threads run.
    vecThreads.emplace_back([&stats, t] {
      for (int i = 0; i < kRounds; ++i) {
        stats.AddLinesRead(CDetectorStats::kFile, 2);
        stats.AddLinesRead(CDetectorStats::kJournal, 1);
        // Each thread's stamps rise; the largest of all is kNow - 1.
        stats.NoteEventTime(kNow - kRounds * kThreads + i * kThreads + t);
        // Each thread ends with 19999, so the final value is the same whichever finishes last.
        stats.SetTrackedAddresses(static_cast<uint64_t>(i));
      }
    });
  }
  // A reader meanwhile sees each figure only grow.
  uint64_t nSeen = 0;
  time_t tSeen = 0;
  for (int i = 0; i < 1000; ++i) {
    CDetectorStats::stSnapshot snapshot = stats.Read();
    // Two reads may see the same figure, so equal is allowed and only a step back fails.
    EXPECT_GE(snapshot.arrLinesRead[CDetectorStats::kFile], nSeen);
    EXPECT_GE(snapshot.tNewestEvent, tSeen);
    nSeen = snapshot.arrLinesRead[CDetectorStats::kFile];
    tSeen = snapshot.tNewestEvent;
  }
  for (std::thread& thread : vecThreads) thread.join();
  CDetectorStats::stSnapshot snapshot = stats.Read();
  // 2 x 4 x 20000 gives 160000 file lines, and the journal gets 80000; a lost update would leave
  // less.
  EXPECT_EQ(2u * kThreads * kRounds, snapshot.arrLinesRead[CDetectorStats::kFile]);
  EXPECT_EQ(1u * kThreads * kRounds, snapshot.arrLinesRead[CDetectorStats::kJournal]);
  // The last round of thread 3 notes kNow - 80000 + 19999 x 4 + 3, which is kNow - 1.
  EXPECT_EQ(kNow - 1, snapshot.tNewestEvent);
  EXPECT_EQ(static_cast<uint64_t>(kRounds - 1), snapshot.nTrackedAddresses);
}

TEST(DetectorStatsTest, NewestStampIgnoresOlderAndFarFutureOnes) {
  CManualClockScope clock(kNow);
  CDetectorStats stats;
  struct stCase {
    time_t tNoted;
    time_t tNewest;
  };
  const stCase cases[] = {
      {kNow - 60, kNow - 60},
      {kNow - 120, kNow - 60},  // older: kept as it was
      {kNow + CDetectorStats::kFutureSlackSeconds, kNow + CDetectorStats::kFutureSlackSeconds},
      {kNow + CDetectorStats::kFutureSlackSeconds + 1, kNow + CDetectorStats::kFutureSlackSeconds},
      {kNow + 86400 * 180, kNow + CDetectorStats::kFutureSlackSeconds},  // a forged stamp
  };
  // The cases share one object, so their order matters: each expects the newest stamp left by
  // those before it. A stamp exactly at the slack is taken; one second more is ignored.
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.tNoted - kNow);
    stats.NoteEventTime(c.tNoted);
    EXPECT_EQ(c.tNewest, stats.Read().tNewestEvent);
  }
}

TEST(DetectorStatsTest, ResetZeroesEveryFigure) {
  CManualClockScope clock(kNow);
  // The shared instance, unlike the local objects above: the exact counts below need it to start
  // at zero.
  CDetectorStats* pStats = GetDetectorStatsInstance();
  EXPECT_EQ(pStats, GetDetectorStatsInstance());
  pStats->AddLinesRead(CDetectorStats::kJournal, 5);
  pStats->AddLinesRead(CDetectorStats::kSourceKinds, 5);  // out of range: ignored
  pStats->NoteEventTime(kNow);
  pStats->SetTrackedAddresses(3);
  pStats->SetTrackedConnections(4);
  CDetectorStats::stSnapshot snapshot = pStats->Read();
  EXPECT_EQ(5u, snapshot.arrLinesRead[CDetectorStats::kJournal]);
  // Also shows that the call with the kind out of range did not land in this counter.
  EXPECT_EQ(0u, snapshot.arrLinesRead[CDetectorStats::kFile]);
  EXPECT_EQ(4u, snapshot.nTrackedConnections);
  pStats->Reset();
  // Read again, since the snapshot taken earlier keeps its old figures after Reset.
  snapshot = pStats->Read();
  EXPECT_EQ(0u, snapshot.arrLinesRead[CDetectorStats::kJournal]);
  EXPECT_EQ(0, snapshot.tNewestEvent);
  EXPECT_EQ(0u, snapshot.nTrackedAddresses);
  EXPECT_EQ(0u, snapshot.nTrackedConnections);
  EXPECT_STREQ("file", CDetectorStats::SourceKindName(CDetectorStats::kFile));
  EXPECT_STREQ("journal", CDetectorStats::SourceKindName(CDetectorStats::kJournal));
}

}  // namespace
