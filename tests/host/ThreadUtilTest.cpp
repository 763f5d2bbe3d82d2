#include "vek/ThreadUtil.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ManualClockScope.h"
#include "vek/ClockControl.h"
#include "vek/TimerEvent.h"
#include "vek/ToolUtil.h"

namespace {

constexpr time_t kEpoch = 1700000000;
constexpr long kStart = vek::CClockControl::kManualTickStart;

// A loop like a report thread: note the time, do some work that takes real
// time, sleep on the host clock; until stopped or `nRounds` are done.
class CLoopThread : public vek::CThreadUtil {
 public:
  CLoopThread(long nSleepMs, long nRounds) : m_nSleepMs(nSleepMs), m_nRounds(nRounds) {}
  ~CLoopThread() override {
    m_bStop = true;
    waitForThreadFinish();
  }

  void run() override {
    SetThreadName("loop-thread-with-a-long-name");
    char szName[32] = {};
    pthread_getname_np(pthread_self(), szName, sizeof(szName));
    for (long i = 0; i < m_nRounds && !m_bStop; ++i) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_strName = szName;
        m_vecWakeMs.push_back(vek::CClockControl::NowMs());
      }
      m_cvWoke.notify_all();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ++m_nWorkDone;
      vek::CToolUtil::msleep(m_nSleepMs);
    }
  }

  std::vector<long> WakeMs() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vecWakeMs;
  }

  // Real time: waits up to 5 s for a wake-up at manual time `nMs`.
  bool WaitForWakeAt(long nMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cvWoke.wait_for(lock, std::chrono::seconds(5),
                             [&] { return !m_vecWakeMs.empty() && m_vecWakeMs.back() == nMs; });
  }

  std::string Name() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strName;
  }

  std::atomic<bool> m_bStop{false};
  std::atomic<long> m_nWorkDone{0};

 private:
  long m_nSleepMs;
  long m_nRounds;
  std::mutex m_lock;
  std::condition_variable m_cvWoke;
  std::vector<long> m_vecWakeMs;
  std::string m_strName;
};

class ThreadUtilManualClockTest : public ::testing::Test {
 protected:
  CManualClockScope m_clock{kEpoch};
};

TEST_F(ThreadUtilManualClockTest, SleeperWakesOncePerSecondAndFinishesEachRound) {
  CLoopThread thread(1000, 1000000);
  ASSERT_TRUE(thread.startThread());
  m_clock.Advance(720000);
  // The first round ran at the start; every wake-up's work is done.
  EXPECT_EQ(721, thread.m_nWorkDone.load());
  std::vector<long> vecWakeMs = thread.WakeMs();
  ASSERT_EQ(721u, vecWakeMs.size());
  for (size_t i = 0; i < vecWakeMs.size(); ++i) {
    ASSERT_EQ(kStart + 1000 * static_cast<long>(i), vecWakeMs[i]) << "round " << i;
  }
  EXPECT_TRUE(thread.IsThreadRunning());
}

TEST_F(ThreadUtilManualClockTest, WaitForThreadFinishEndsManualSleepWithoutAdvance) {
  CLoopThread thread(3600000, 1000000);
  ASSERT_TRUE(thread.startThread());
  m_clock.Advance(1);  // the thread is asleep once this returns
  thread.m_bStop = true;
  thread.waitForThreadFinish();
  EXPECT_FALSE(thread.IsThreadRunning());
  EXPECT_EQ(kStart + 1, vek::CClockControl::NowMs());
  EXPECT_EQ(1, thread.m_nWorkDone.load());
}

// A wake request ends the sleep at the instant it is made, not its hour
// later; the thread's next round has run before the next Advance moves
// time. One made while the thread is awake ends its next sleep.
TEST_F(ThreadUtilManualClockTest, WakeThreadEndsTheSleepWithoutStoppingIt) {
  CLoopThread thread(3600000, 1000000);
  ASSERT_TRUE(thread.startThread());
  m_clock.Advance(100);
  thread.WakeThread();
  m_clock.Advance(100);
  EXPECT_EQ((std::vector<long>{kStart, kStart + 100}), thread.WakeMs());
  EXPECT_EQ(2, thread.m_nWorkDone.load());
  EXPECT_TRUE(thread.IsThreadRunning());
  m_clock.Advance(3600000);
  EXPECT_EQ(3u, thread.WakeMs().size());
  EXPECT_EQ(kStart + 100 + 3600000, thread.WakeMs().back());
}

TEST_F(ThreadUtilManualClockTest, ThreadEndingAfterWakeUpReleasesAdvance) {
  CLoopThread thread(1000, 2);
  ASSERT_TRUE(thread.startThread());
  m_clock.Advance(5000);
  EXPECT_EQ((std::vector<long>{kStart, kStart + 1000}), thread.WakeMs());
  EXPECT_FALSE(thread.IsThreadRunning());
}

TEST_F(ThreadUtilManualClockTest, PlainThreadSleepingOnManualClockEndsCleanly) {
  std::atomic<long> nWokeAt{0};
  std::atomic<bool> bSleeping{false};
  std::thread plain([&] {
    bSleeping = true;
    vek::CToolUtil::msleep(300);
    nWokeAt = vek::CClockControl::NowMs();
  });
  while (!bSleeping) std::this_thread::yield();
  // The thread may not have registered its sleep yet (on a loaded machine it
  // may take long to get there); keep advancing until it has woken, which
  // Advance then waits for. A cap here would leave it asleep for ever.
  while (nWokeAt.load() == 0) {
    m_clock.Advance(300);
    std::this_thread::yield();
  }
  plain.join();
  EXPECT_NE(0, nWokeAt.load());
  EXPECT_EQ(0, (nWokeAt.load() - kStart) % 300);
}

// A timer callback that waits until the sleeper woken at the same instant
// has run: a service that woke sleepers only after the callbacks would
// make it time out.
class CRendezvousTimer : public vek::CTimerEvent {
 public:
  explicit CRendezvousTimer(CLoopThread& thread) : m_thread(thread) {}
  void timeEvent(unsigned long) override {
    long nNow = vek::CClockControl::NowMs();
    if ((nNow - kStart) % 1000 == 0) m_nMet += m_thread.WaitForWakeAt(nNow);
    ++m_nCalls;
  }
  CLoopThread& m_thread;
  long m_nMet = 0;
  long m_nCalls = 0;
};

TEST_F(ThreadUtilManualClockTest, SleeperRunsAlongsideCallbacksOfItsInstant) {
  CLoopThread thread(1000, 1000000);
  CRendezvousTimer timer(thread);
  ASSERT_TRUE(thread.startThread());
  timer.startTimer(500, vek::CTimerEvent::kRepeatForever);
  m_clock.Advance(10000);
  EXPECT_EQ(20, timer.m_nCalls);
  EXPECT_EQ(10, timer.m_nMet);
  EXPECT_EQ(11u, thread.WakeMs().size());
}

TEST(ThreadUtilTest, StartRefusedWhileRunningAndAllowedAfterEnd) {
  CLoopThread thread(3600000, 1000000);
  ASSERT_TRUE(thread.startThread());
  EXPECT_TRUE(thread.IsThreadRunning());
  EXPECT_FALSE(thread.startThread());
  thread.m_bStop = true;
  thread.waitForThreadFinish();
  EXPECT_FALSE(thread.IsThreadRunning());
  thread.waitForThreadFinish();  // a second wait returns at once

  thread.m_bStop = false;
  ASSERT_TRUE(thread.startThread());
  EXPECT_TRUE(thread.IsThreadRunning());
}

TEST(ThreadUtilTest, RealSleepEndsAtOnceWhenThreadIsWaitedFor) {
  CLoopThread thread(600000, 1000000);
  ASSERT_TRUE(thread.startThread());
  auto tLimit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (thread.m_nWorkDone.load() == 0 && std::chrono::steady_clock::now() < tLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // into its sleep
  auto tBegin = std::chrono::steady_clock::now();
  thread.m_bStop = true;
  thread.waitForThreadFinish();
  EXPECT_LT(std::chrono::steady_clock::now() - tBegin, std::chrono::seconds(5));
  EXPECT_FALSE(thread.IsThreadRunning());
}

TEST(ThreadUtilTest, WakeThreadEndsARealSleepAtOnce) {
  CLoopThread thread(600000, 2);
  ASSERT_TRUE(thread.startThread());
  auto tLimit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Asked before, during or after its first sleep: that sleep ends.
  thread.WakeThread();
  while (thread.WakeMs().size() < 2 && std::chrono::steady_clock::now() < tLimit) {
    thread.WakeThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(2u, thread.WakeMs().size());
  thread.m_bStop = true;
  thread.waitForThreadFinish();
}

TEST(ThreadUtilTest, RunReturningByItselfClearsRunningFlag) {
  CLoopThread thread(1, 3);
  ASSERT_TRUE(thread.startThread());
  auto tLimit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (thread.IsThreadRunning() && std::chrono::steady_clock::now() < tLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(thread.IsThreadRunning());
  EXPECT_EQ(3, thread.m_nWorkDone.load());
  EXPECT_EQ("loop-thread-wit", thread.Name());
}

TEST(ThreadUtilTest, WaitWithoutStartReturnsAtOnce) {
  CLoopThread thread(1000, 1);
  thread.waitForThreadFinish();
  EXPECT_FALSE(thread.IsThreadRunning());
}

}  // namespace
