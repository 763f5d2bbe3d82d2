#pragma once

#include <ctime>
#include <functional>

namespace vek {

// Chooses the time base of the whole host layer: the tick clock, the wall
// clock of CTimeUtil::GetCurrentTime, the timer service and CToolUtil::msleep.
//
// Real (the default): system clocks, a timer thread, sleeps that take real
// time. Manual: time stands still until Advance moves it; timers fire and
// sleeps end only inside Advance, which returns once every callback and every
// thread it woke has run and is sleeping again (or has ended). Runs under the
// manual clock are therefore deterministic.
//
// Switch the mode only while no timer runs and no thread sleeps.
class CClockControl {
 public:
  // Manual time starting at wall time `tStartEpoch` (seconds since the epoch).
  // The tick clock then starts at kManualTickStart.
  static void UseManualClock(time_t tStartEpoch);
  static void UseRealClock();
  static bool IsManual();

  // Manual clock only: moves time forward by `nMs` milliseconds, step by step
  // through every expiry and wake-up in between. Must not be called from a
  // timer callback or a thread that sleeps on the manual clock. A CThreadUtil
  // thread started under the manual clock is first waited for until it
  // sleeps or ends, so it takes part from its first sleep on. Under the real
  // clock it writes an error line and does nothing.
  static void Advance(long nMs);

  // Under the real clock, `hook` runs on the timer thread at the end of each
  // round of timer callbacks: once the callbacks that were due have run and
  // before the thread waits for the next expiry. Under the manual clock it
  // is not called; the caller of Advance knows when callbacks ran. An empty
  // function removes it. When this returns, a hook it replaced is not
  // running. The hook must not start, kill or wait for timers, nor set the
  // hook.
  static void SetTimerRoundHook(std::function<void()> hook);

  // Under the real clock, with a round hook set and the timer thread
  // running: the hook runs once more within 100 ms, whether or not a timer
  // fires meanwhile (repeating timers may wait for a long time, see
  // CTimerEvent::quietTimer); calls until it runs are one. The host's
  // logger and transmit service call it for what a thread other than the
  // timer thread hands to their sinks, which the hook writes. Nothing on
  // the timer thread, whose rounds end with the hook, nor under the manual
  // clock. Takes no lock: any thread, with any lock held.
  static void RequestTimerRound();

  // Monotonic milliseconds (real or manual).
  static long NowMs();
  // Wall time in seconds since the epoch (real or manual).
  static time_t NowEpoch();

  static constexpr long kManualTickStart = 1000000;
};

}  // namespace vek
