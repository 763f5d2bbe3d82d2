#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "ThreadControl.h"

namespace vek {

class CTimerEvent;

// The process-wide time base behind CClockControl, CTimerEvent, CThreadUtil
// and CToolUtil::msleep: the active clock (real or manual), the timers, and
// the threads that sleep on the clock.
//
// Under the real clock one timer thread, started with the first timer, runs
// the callbacks one at a time, without the service lock held. Under the
// manual clock the callbacks run on the thread inside Advance.
//
// The object is never destroyed, so it can be used from any static
// destructor; its timer thread is stopped and joined at process exit.
// Thread-safe.
class CTimerService {
 public:
  // The one service, created on first use.
  static CTimerService* Instance();

  CTimerService(const CTimerService&) = delete;
  CTimerService& operator=(const CTimerService&) = delete;

  // See CClockControl.
  void UseManualClock(time_t tStartEpoch);
  void UseRealClock();
  bool IsManual() const { return m_bManual.load(); }
  void Advance(long nMs);
  long NowMs() const;
  time_t NowEpoch() const;
  // Wall time in milliseconds since the epoch, on the active clock.
  long long NowWallMs() const;

  // See CTimerEvent. `pOwner` receives the callbacks.
  unsigned long StartTimer(CTimerEvent* pOwner, unsigned long nIntervalMs, unsigned int nCount);
  void KillTimer(CTimerEvent* pOwner, unsigned long nId);
  // Kills every timer of `pOwner`, waiting for one whose callback runs on
  // another thread.
  void KillAllTimers(CTimerEvent* pOwner);

  // See CClockControl::SetTimerRoundHook.
  void SetRoundHook(std::function<void()> hook);

  // Sleeps the calling thread `nMs` (> 0) milliseconds on the active clock,
  // or until a stop is requested for its control block.
  void Sleep(long nMs);

  // The control block of the calling thread: the one bound by a CThreadUtil
  // thread, else one owned by the thread itself. Never null.
  static stThreadControl* CurrentThreadControl();
  // Binds `pControl` (or nothing, with null) to the calling thread.
  static void BindThreadControl(stThreadControl* pControl);

  // A CThreadUtil thread with `pControl` is about to start: under the manual
  // clock Advance then waits until it first sleeps or ends.
  void BeginThread(stThreadControl* pControl);
  // That thread has ended, or could not be started.
  void EndThread(stThreadControl* pControl);
  // Ends the current sleep of the thread and makes its later sleeps return
  // at once.
  void RequestStop(stThreadControl* pControl);
  // Ends the current sleep of the thread, or its next one when it does not
  // sleep now; under the manual clock Advance then waits until it sleeps
  // again.
  void RequestWake(stThreadControl* pControl);

  // Stops and joins the timer thread; timers no longer fire under the real
  // clock. Called once at process exit.
  void Shutdown();

 private:
  struct stTimer {
    CTimerEvent* pOwner;
    long nPeriod;
    unsigned int nRemaining;  // kRepeatForever: without end
    long nDue;
  };

  CTimerService() = default;

  long ActiveNowLocked() const;
  void RebaseTimersLocked(long nOldNow, long nNewNow);
  void EnsureTimerThreadLocked();
  void TimerThreadMain();
  // Runs the callback of the first timer in the queue, which is due, with
  // the lock released during the call.
  void FireFirstLocked(std::unique_lock<std::mutex>& lock, long nNow, bool bSkipMissed);
  void WaitPendingLocked(std::unique_lock<std::mutex>& lock);
  void ClearPendingLocked(stThreadControl* pControl);

  std::atomic<bool> m_bManual{false};
  std::atomic<long> m_nManualNow{0};
  std::atomic<time_t> m_tManualEpoch{0};

  std::mutex m_lockAdvance;                 // one Advance at a time
  mutable std::mutex m_lock;                // guards everything below and every control block
  std::condition_variable m_cvTimerThread;  // the queue or the mode changed
  std::condition_variable m_cvCallbackDone;
  std::condition_variable m_cvAdvance;  // m_nPending reached 0
  std::map<unsigned long, stTimer> m_mapTimers;
  std::set<std::pair<long, unsigned long>> m_setQueue;        // (due, id)
  std::set<std::pair<long, stThreadControl*>> m_setSleepers;  // manual only
  unsigned long m_nNextId = 1;
  unsigned long m_nRunningId = 0;  // the timer whose callback runs, or 0
  CTimerEvent* m_pRunningOwner = nullptr;
  std::thread::id m_runningThread;
  std::thread::id m_advancingThread;
  long m_nPending = 0;  // threads Advance waits for
  std::thread m_timerThread;
  bool m_bShutdown = false;
  // Called by the timer thread, without the lock, after a round of
  // callbacks; only replaced while it does not run.
  std::function<void()> m_roundHook;
  bool m_bHookRunning = false;
};

}  // namespace vek
