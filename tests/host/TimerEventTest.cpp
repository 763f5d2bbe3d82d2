#include "vek/TimerEvent.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/ManualClockScope.h"
#include "vek/ClockControl.h"

namespace {

constexpr time_t kEpoch = 1700000000;
constexpr long kStart = vek::CClockControl::kManualTickStart;

struct stFired {
  unsigned long nId;
  long nNowMs;
};

// Records every expiry with the clock reading at that moment; an optional
// hook runs inside the callback. Kills its timers before its members go, as
// a callback may still run on the timer thread.
class CRecordingTimer : public vek::CTimerEvent {
 public:
  ~CRecordingTimer() override {
    for (unsigned long nId : Started()) killTimer(nId);
  }

  unsigned long Start(unsigned long nIntervalMs, unsigned int nCount) {
    unsigned long nId = startTimer(nIntervalMs, nCount);
    std::lock_guard<std::mutex> guard(m_lock);
    m_vecStarted.push_back(nId);
    return nId;
  }

  std::vector<unsigned long> Started() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vecStarted;
  }

  void timeEvent(unsigned long nId) override {
    std::function<void(unsigned long)> hook;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_vecFired.push_back({nId, vek::CClockControl::NowMs()});
      hook = m_hook;
    }
    m_cvFired.notify_all();
    if (hook) hook(nId);
    {
      std::lock_guard<std::mutex> guard(m_lock);
      ++m_nHooksDone;
    }
    m_cvFired.notify_all();
  }

  void SetHook(std::function<void(unsigned long)> hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_hook = std::move(hook);
  }

  std::vector<stFired> Fired() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vecFired;
  }

  size_t CountOf(unsigned long nId) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t nCount = 0;
    for (const stFired& fired : m_vecFired) nCount += fired.nId == nId;
    return nCount;
  }

  // Real clock: waits up to 5 s for `nCount` expiries in all.
  bool WaitForFired(size_t nCount) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cvFired.wait_for(lock, std::chrono::seconds(5),
                              [&] { return m_vecFired.size() >= nCount; });
  }

  // Real clock: waits up to 5 s until `nCount` expiries have also run their
  // hook (a hook that drains a pipe must be done before the test writes).
  bool WaitForHooked(size_t nCount) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cvFired.wait_for(lock, std::chrono::seconds(5),
                              [&] { return m_nHooksDone >= nCount; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cvFired;
  std::vector<stFired> m_vecFired;
  std::vector<unsigned long> m_vecStarted;
  size_t m_nHooksDone = 0;
  std::function<void(unsigned long)> m_hook;
};

void RealSleepMs(long nMs) { std::this_thread::sleep_for(std::chrono::milliseconds(nMs)); }

class TimerEventManualTest : public ::testing::Test {
 protected:
  CManualClockScope m_clock{kEpoch};
  CRecordingTimer m_timer;
};

TEST_F(TimerEventManualTest, IdsAreNonZeroAndNeverReused) {
  CRecordingTimer other;
  std::set<unsigned long> setIds;
  for (int i = 0; i < 50; ++i) {
    unsigned long nId = (i % 2 == 0 ? m_timer : other).startTimer(100, 1);
    EXPECT_NE(0u, nId);
    setIds.insert(nId);
    if (i % 3 == 0) (i % 2 == 0 ? m_timer : other).killTimer(nId);
  }
  EXPECT_EQ(50u, setIds.size());
}

TEST_F(TimerEventManualTest, CountedTimerFiresThatManyTimesOnItsPeriod) {
  unsigned long nThree = m_timer.Start(100, 3);
  m_timer.Start(250, 1);
  m_clock.Advance(2000);
  std::vector<long> vecThree, vecOnce;
  for (const stFired& fired : m_timer.Fired()) {
    (fired.nId == nThree ? vecThree : vecOnce).push_back(fired.nNowMs - kStart);
  }
  EXPECT_EQ((std::vector<long>{100, 200, 300}), vecThree);
  EXPECT_EQ((std::vector<long>{250}), vecOnce);
}

TEST_F(TimerEventManualTest, LongAdvanceFiresEveryExpiryInOrder) {
  unsigned long nParse = m_timer.Start(100, vek::CTimerEvent::kRepeatForever);
  unsigned long nPort = m_timer.Start(300000, vek::CTimerEvent::kRepeatForever);
  m_clock.Advance(720000);
  EXPECT_EQ(kStart + 720000, vek::CClockControl::NowMs());

  std::vector<stFired> vecFired = m_timer.Fired();
  ASSERT_EQ(7202u, vecFired.size());
  long nParseCount = 0;
  std::vector<size_t> vecPortAt;
  long nPrevNow = kStart;
  for (size_t i = 0; i < vecFired.size(); ++i) {
    ASSERT_GE(vecFired[i].nNowMs, nPrevNow) << "at " << i;
    nPrevNow = vecFired[i].nNowMs;
    if (vecFired[i].nId == nParse) {
      ++nParseCount;
      ASSERT_EQ(kStart + 100 * nParseCount, vecFired[i].nNowMs) << "at " << i;
    } else {
      ASSERT_EQ(nPort, vecFired[i].nId);
      vecPortAt.push_back(i);
    }
  }
  EXPECT_EQ(7200, nParseCount);
  // At 300 s and 600 s both are due; the lower id goes first.
  ASSERT_EQ(2u, vecPortAt.size());
  EXPECT_EQ(3000u, vecPortAt[0]);
  EXPECT_EQ(kStart + 300000, vecFired[vecPortAt[0]].nNowMs);
  EXPECT_EQ(6001u, vecPortAt[1]);
  EXPECT_EQ(kStart + 600000, vecFired[vecPortAt[1]].nNowMs);
}

TEST_F(TimerEventManualTest, AdvanceStepsThroughShortAdvancesExactly) {
  unsigned long nId = m_timer.Start(100, vek::CTimerEvent::kRepeatForever);
  for (int i = 0; i < 30; ++i) m_clock.Advance(35);  // 1050 ms in odd steps
  EXPECT_EQ(10u, m_timer.CountOf(nId));
  m_clock.Advance(0);
  EXPECT_EQ(10u, m_timer.CountOf(nId));
  m_clock.Advance(50);
  EXPECT_EQ(11u, m_timer.CountOf(nId));
}

TEST_F(TimerEventManualTest, KilledTimerNeverFiresAgain) {
  unsigned long nKilled = m_timer.Start(100, vek::CTimerEvent::kRepeatForever);
  unsigned long nKept = m_timer.Start(100, vek::CTimerEvent::kRepeatForever);
  m_clock.Advance(250);
  m_timer.killTimer(nKilled);
  m_timer.killTimer(nKilled);  // a second kill is ignored
  m_timer.killTimer(987654321);
  m_clock.Advance(1000);
  EXPECT_EQ(2u, m_timer.CountOf(nKilled));
  EXPECT_EQ(12u, m_timer.CountOf(nKept));
}

TEST_F(TimerEventManualTest, KillOfAnotherObjectsTimerIsIgnored) {
  CRecordingTimer other;
  unsigned long nId = m_timer.Start(100, vek::CTimerEvent::kRepeatForever);
  other.killTimer(nId);
  m_clock.Advance(300);
  EXPECT_EQ(3u, m_timer.CountOf(nId));
}

TEST_F(TimerEventManualTest, KillFromInsideCallbacks) {
  unsigned long nSelf = m_timer.Start(100, vek::CTimerEvent::kRepeatForever);
  unsigned long nFirst = m_timer.Start(500, vek::CTimerEvent::kRepeatForever);
  unsigned long nSecond = m_timer.Start(500, vek::CTimerEvent::kRepeatForever);
  m_timer.SetHook([&](unsigned long nId) {
    if (nId == nSelf && m_timer.CountOf(nSelf) == 3) m_timer.killTimer(nSelf);
    // Both are due at 500 ms: the second must not run after this kill.
    if (nId == nFirst) m_timer.killTimer(nSecond);
  });
  m_clock.Advance(2000);
  EXPECT_EQ(3u, m_timer.CountOf(nSelf));
  EXPECT_EQ(4u, m_timer.CountOf(nFirst));
  EXPECT_EQ(0u, m_timer.CountOf(nSecond));
}

TEST_F(TimerEventManualTest, TimerStartedInCallbackCountsFromThatInstant) {
  unsigned long nOuter = m_timer.Start(300, 1);
  unsigned long nInner = 0;
  m_timer.SetHook([&](unsigned long nId) {
    if (nId == nOuter) nInner = m_timer.Start(50, 2);
  });
  m_clock.Advance(1000);
  std::vector<long> vecInner;
  for (const stFired& fired : m_timer.Fired()) {
    if (fired.nId == nInner) vecInner.push_back(fired.nNowMs - kStart);
  }
  EXPECT_EQ((std::vector<long>{350, 400}), vecInner);
}

TEST_F(TimerEventManualTest, DestroyedObjectGetsNoCallback) {
  unsigned long nId = 0;
  {
    CRecordingTimer doomed;
    nId = doomed.startTimer(100, vek::CTimerEvent::kRepeatForever);
    m_clock.Advance(100);
    EXPECT_EQ(1u, doomed.CountOf(nId));
  }
  m_clock.Advance(1000);  // a stale callback would reach freed memory
  EXPECT_EQ(0u, m_timer.CountOf(nId));
}

TEST_F(TimerEventManualTest, ZeroIntervalIsOneMillisecond) {
  unsigned long nId = m_timer.Start(0, 5);
  m_clock.Advance(3);
  EXPECT_EQ(3u, m_timer.CountOf(nId));
}

TEST_F(TimerEventManualTest, QuietTimerTicksAtEveryPeriodAsBefore) {
  int nPipe[2];
  ASSERT_EQ(0, pipe(nPipe));
  unsigned long nId = 0;
  std::vector<bool> vecQuiet;
  m_timer.SetHook([&](unsigned long nFired) {
    vecQuiet.push_back(m_timer.quietTimer(nFired, {nPipe[0]}, 10000));
  });
  nId = m_timer.Start(100, vek::CTimerEvent::kRepeatForever);
  m_clock.Advance(1000);
  m_timer.wakeTimer(nId);
  m_clock.Advance(1000);
  EXPECT_EQ(20u, m_timer.CountOf(nId));
  EXPECT_EQ(std::vector<bool>(20, false), vecQuiet);
  m_timer.killTimer(nId);
  close(nPipe[0]);
  close(nPipe[1]);
}

TEST_F(TimerEventManualTest, RoundHookIsLeftToTheCallerOfAdvance) {
  std::atomic<int> nHookCalls{0};
  vek::CClockControl::SetTimerRoundHook([&nHookCalls] { ++nHookCalls; });
  m_timer.Start(100, 5);
  m_clock.Advance(1000);
  vek::CClockControl::SetTimerRoundHook(nullptr);
  EXPECT_EQ(5u, m_timer.Fired().size());
  EXPECT_EQ(0, nHookCalls.load());
}

// These run on the real timer thread with periods of a few milliseconds.
class TimerEventRealClockTest : public ::testing::Test {
 protected:
  CRecordingTimer m_timer;
};

TEST_F(TimerEventRealClockTest, TimerThreadFiresCountedTimerOnSchedule) {
  auto tBegin = std::chrono::steady_clock::now();
  unsigned long nId = m_timer.Start(5, 4);
  ASSERT_TRUE(m_timer.WaitForFired(4));
  long nElapsed = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - tBegin)
                                        .count());
  EXPECT_GE(nElapsed, 19);
  RealSleepMs(30);
  std::vector<stFired> vecFired = m_timer.Fired();
  ASSERT_EQ(4u, vecFired.size());
  for (size_t i = 1; i < vecFired.size(); ++i) {
    EXPECT_EQ(nId, vecFired[i].nId);
    EXPECT_GE(vecFired[i].nNowMs, vecFired[i - 1].nNowMs);
  }
}

TEST_F(TimerEventRealClockTest, KillFromInsideCallbackDoesNotDeadlock) {
  unsigned long nId = 0;
  m_timer.SetHook([&](unsigned long nFiredId) { m_timer.killTimer(nFiredId); });
  nId = m_timer.Start(2, vek::CTimerEvent::kRepeatForever);
  ASSERT_TRUE(m_timer.WaitForFired(1));
  RealSleepMs(30);
  EXPECT_EQ(1u, m_timer.CountOf(nId));
}

TEST_F(TimerEventRealClockTest, KillFromAnotherThreadWaitsForRunningCallback) {
  std::mutex lockGate;
  std::condition_variable cvGate;
  bool bEntered = false;
  bool bRelease = false;
  m_timer.SetHook([&](unsigned long) {
    std::unique_lock<std::mutex> lock(lockGate);
    bEntered = true;
    cvGate.notify_all();
    cvGate.wait(lock, [&] { return bRelease; });
  });
  unsigned long nId = m_timer.Start(2, vek::CTimerEvent::kRepeatForever);
  {
    std::unique_lock<std::mutex> lock(lockGate);
    ASSERT_TRUE(cvGate.wait_for(lock, std::chrono::seconds(5), [&] { return bEntered; }));
  }
  std::atomic<bool> bKillReturned{false};
  std::thread killer([&] {
    m_timer.killTimer(nId);
    bKillReturned = true;
  });
  RealSleepMs(30);
  EXPECT_FALSE(bKillReturned.load()) << "killTimer returned while its callback ran";
  {
    std::lock_guard<std::mutex> guard(lockGate);
    bRelease = true;
  }
  cvGate.notify_all();
  killer.join();
  size_t nCount = m_timer.CountOf(nId);
  RealSleepMs(30);
  EXPECT_EQ(nCount, m_timer.CountOf(nId));
  EXPECT_EQ(1u, nCount);
}

// The hook follows every round of callbacks, on their thread, and only
// then; once removed it runs no more. Expiries that fall due together (a
// machine too busy to run the thread in time) make one round.
TEST_F(TimerEventRealClockTest, RoundHookRunsAfterEachRoundUntilRemoved) {
  std::mutex lockCalls;
  std::condition_variable cvCalls;
  std::vector<std::pair<std::thread::id, size_t>> vecCalls;  // thread, callbacks run before
  std::thread::id callbackThread;
  m_timer.SetHook([&](unsigned long) {
    std::lock_guard<std::mutex> guard(lockCalls);
    callbackThread = std::this_thread::get_id();
  });
  vek::CClockControl::SetTimerRoundHook([&] {
    size_t nFired = m_timer.Fired().size();
    std::lock_guard<std::mutex> guard(lockCalls);
    vecCalls.push_back({std::this_thread::get_id(), nFired});
    cvCalls.notify_all();
  });
  m_timer.Start(50, 3);
  {
    std::unique_lock<std::mutex> lock(lockCalls);
    ASSERT_TRUE(cvCalls.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return !vecCalls.empty() && vecCalls.back().second == 3; }));
  }
  RealSleepMs(60);  // no round, no hook
  vek::CClockControl::SetTimerRoundHook(nullptr);
  unsigned long nLast = m_timer.Start(2, 1);
  ASSERT_TRUE(m_timer.WaitForFired(4));
  RealSleepMs(20);
  EXPECT_EQ(1u, m_timer.CountOf(nLast));
  std::lock_guard<std::mutex> guard(lockCalls);
  // Three rounds 50 ms apart, unless the machine held the thread that long.
  EXPECT_GE(vecCalls.size(), 2u);
  EXPECT_LE(vecCalls.size(), 3u);
  for (size_t i = 0; i < vecCalls.size(); ++i) {
    EXPECT_EQ(callbackThread, vecCalls[i].first);
    if (i > 0) {
      EXPECT_LT(vecCalls[i - 1].second, vecCalls[i].second);
    }
  }
  EXPECT_EQ(3u, vecCalls.back().second);
}

// A pipe whose read end a quiet timer waits for.
class CTestPipe {
 public:
  CTestPipe() { EXPECT_EQ(0, pipe2(m_nFds, O_NONBLOCK | O_CLOEXEC)); }
  ~CTestPipe() {
    close(m_nFds[0]);
    close(m_nFds[1]);
  }
  int ReadEnd() const { return m_nFds[0]; }
  void Write() { EXPECT_EQ(1, write(m_nFds[1], "x", 1)); }
  void Drain() {
    char szBuffer[64];
    while (read(m_nFds[0], szBuffer, sizeof(szBuffer)) > 0) {
    }
  }

 private:
  int m_nFds[2] = {-1, -1};
};

long SteadyMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

// A timer that drains its pipe and asks to be quiet at each expiry waits
// for the pipe: it does not tick meanwhile, and a write makes it fire.
TEST_F(TimerEventRealClockTest, QuietTimerWaitsForItsDescriptor) {
  CTestPipe pipe;
  std::atomic<int> nQuiet{0};
  m_timer.SetHook([&](unsigned long nFired) {
    pipe.Drain();
    if (m_timer.quietTimer(nFired, {pipe.ReadEnd()}, 60000)) ++nQuiet;
  });
  unsigned long nId = m_timer.Start(2, vek::CTimerEvent::kRepeatForever);
  ASSERT_TRUE(m_timer.WaitForHooked(1));
  RealSleepMs(50);  // 25 periods
  EXPECT_EQ(1u, m_timer.CountOf(nId));
  for (size_t nWrites = 1; nWrites <= 3; ++nWrites) {
    long nWritten = SteadyMs();
    pipe.Write();
    ASSERT_TRUE(m_timer.WaitForHooked(1 + nWrites));
    EXPECT_LT(m_timer.Fired().back().nNowMs - nWritten, 1000);
    RealSleepMs(10);
    EXPECT_EQ(1 + nWrites, m_timer.CountOf(nId));
  }
  EXPECT_EQ(4, nQuiet.load());
  // Before the pipe that its hook drains goes: closing it would fire it.
  m_timer.killTimer(nId);
}

// The end of the wait fires the timer without a descriptor; a wake-up ends
// it at once; a descriptor readable already does not make the timer fire
// before its period.
TEST_F(TimerEventRealClockTest, QuietWaitEndsAtItsTimeOrAWakeUpAndKeepsThePeriod) {
  CTestPipe pipe;
  std::atomic<bool> bQuiet{true};
  // A wait of 40 ms after the first expiry, of ten minutes after the others.
  m_timer.SetHook([&](unsigned long nFired) {
    const long nQuietMs = m_timer.CountOf(nFired) == 1 ? 40 : 600000;
    if (bQuiet) {
      EXPECT_TRUE(m_timer.quietTimer(nFired, {pipe.ReadEnd()}, nQuietMs));
    }
  });
  unsigned long nId = m_timer.Start(20, vek::CTimerEvent::kRepeatForever);
  ASSERT_TRUE(m_timer.WaitForHooked(2));
  std::vector<stFired> vecFired = m_timer.Fired();
  EXPECT_GE(vecFired[1].nNowMs - vecFired[0].nNowMs, 40);

  RealSleepMs(50);
  EXPECT_EQ(2u, m_timer.CountOf(nId));
  m_timer.wakeTimer(nId);
  ASSERT_TRUE(m_timer.WaitForHooked(3));

  // Readable and never drained: at once (the expiry before was a wake-up's),
  // then one expiry per period, no more.
  pipe.Write();
  ASSERT_TRUE(m_timer.WaitForFired(8));
  vecFired = m_timer.Fired();
  for (size_t i = 4; i < vecFired.size(); ++i) {
    EXPECT_GE(vecFired[i].nNowMs - vecFired[i - 1].nNowMs, 19) << "at " << i;
  }
  bQuiet = false;
  m_timer.killTimer(nId);
}

// After an expiry of its period the wait for the descriptors begins at
// once; after one a descriptor brought, at the next expiry.
TEST_F(TimerEventRealClockTest, WaitBeginsAtOnceUnlessADescriptorBroughtTheExpiry) {
  CTestPipe pipe;
  m_timer.SetHook([&](unsigned long nFired) {
    pipe.Drain();
    EXPECT_TRUE(m_timer.quietTimer(nFired, {pipe.ReadEnd()}, 600000));
  });
  // A period long enough that a loaded machine's write still comes within it.
  unsigned long nId = m_timer.Start(1000, vek::CTimerEvent::kRepeatForever);
  ASSERT_TRUE(m_timer.WaitForHooked(1));
  pipe.Write();
  ASSERT_TRUE(m_timer.WaitForHooked(2));
  pipe.Write();
  ASSERT_TRUE(m_timer.WaitForHooked(3));
  std::vector<stFired> vecFired = m_timer.Fired();
  EXPECT_LT(vecFired[1].nNowMs - vecFired[0].nNowMs, 1000);
  EXPECT_GE(vecFired[2].nNowMs - vecFired[1].nNowMs, 999);
  m_timer.killTimer(nId);
}

// A wait no longer than the period, an unknown id and another object's
// timer are not quiet; a killed quiet timer never fires again.
TEST_F(TimerEventRealClockTest, QuietTimerRefusalsAndKill) {
  CTestPipe pipe;
  CRecordingTimer other;
  unsigned long nId = m_timer.Start(50, vek::CTimerEvent::kRepeatForever);
  EXPECT_FALSE(m_timer.quietTimer(nId, {pipe.ReadEnd()}, 50));
  EXPECT_FALSE(m_timer.quietTimer(987654321, {pipe.ReadEnd()}, 60000));
  EXPECT_FALSE(other.quietTimer(nId, {pipe.ReadEnd()}, 60000));
  EXPECT_TRUE(m_timer.quietTimer(nId, {pipe.ReadEnd()}, 60000));
  RealSleepMs(80);  // past its expiry: it waits for the pipe
  m_timer.killTimer(nId);
  pipe.Write();
  RealSleepMs(30);
  EXPECT_EQ(0u, m_timer.CountOf(nId));
}

// What another thread hands over is written by the round hook even while
// the only timer waits: a request runs the hook once, soon; requests from
// a timer callback, whose round ends with the hook anyway, add none.
TEST_F(TimerEventRealClockTest, RequestedRoundRunsTheHookWhileTimersWait) {
  std::atomic<int> nHookCalls{0};
  std::atomic<int> nRequests{0};
  m_timer.SetHook([&](unsigned long nFired) {
    vek::CClockControl::RequestTimerRound();
    EXPECT_TRUE(m_timer.quietTimer(nFired, {}, 600000));
    ++nRequests;
  });
  vek::CClockControl::SetTimerRoundHook([&nHookCalls] { ++nHookCalls; });
  unsigned long nId = m_timer.Start(5, vek::CTimerEvent::kRepeatForever);
  ASSERT_TRUE(m_timer.WaitForHooked(1));
  for (int i = 0; i < 500 && nHookCalls.load() < 1; ++i) RealSleepMs(10);
  RealSleepMs(30);
  EXPECT_EQ(1, nHookCalls.load());  // the round of the one expiry
  for (int i = 0; i < 3; ++i) vek::CClockControl::RequestTimerRound();
  for (int i = 0; i < 500 && nHookCalls.load() < 2; ++i) RealSleepMs(10);
  EXPECT_EQ(2, nHookCalls.load());
  RealSleepMs(150);
  EXPECT_EQ(2, nHookCalls.load());
  vek::CClockControl::SetTimerRoundHook(nullptr);
  EXPECT_EQ(1u, m_timer.CountOf(nId));
  EXPECT_EQ(1, nRequests.load());
  m_timer.killTimer(nId);
}

TEST_F(TimerEventRealClockTest, ManyTimersOfTwoObjectsAllFire) {
  CRecordingTimer other;
  std::vector<unsigned long> vecIds;
  for (int i = 0; i < 5; ++i) {
    vecIds.push_back(m_timer.Start(1 + i, 3));
    vecIds.push_back(other.Start(1 + i, 3));
  }
  ASSERT_TRUE(m_timer.WaitForFired(15));
  ASSERT_TRUE(other.WaitForFired(15));
  for (size_t i = 0; i < vecIds.size(); ++i) {
    EXPECT_EQ(3u, (i % 2 == 0 ? m_timer : other).CountOf(vecIds[i]));
  }
}

}  // namespace
