#pragma once

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ThreadControl.h"
#include "vek/MutexUtil.h"

namespace vek {

class CMutexWaitLock;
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
  void UseManualClock(time_t tStartEpoch) EXCLUDES(m_lock);
  void UseRealClock() EXCLUDES(m_lock);
  bool IsManual() const { return m_bManual.load(); }
  void Advance(long nMs) EXCLUDES(m_lockAdvance, m_lock);
  long NowMs() const;
  time_t NowEpoch() const;
  // Wall time in milliseconds since the epoch, on the active clock.
  long long NowWallMs() const;

  // See CTimerEvent. `pOwner` receives the callbacks.
  unsigned long StartTimer(CTimerEvent* pOwner, unsigned long nIntervalMs, unsigned int nCount)
      EXCLUDES(m_lock);
  void KillTimer(CTimerEvent* pOwner, unsigned long nId) EXCLUDES(m_lock);
  bool QuietTimer(CTimerEvent* pOwner, unsigned long nId, const std::vector<int>& vecFds,
                  long nMaxQuietMs) EXCLUDES(m_lock);
  void WakeTimer(CTimerEvent* pOwner, unsigned long nId) EXCLUDES(m_lock);
  // Kills every timer of `pOwner`, waiting for one whose callback runs on
  // another thread.
  void KillAllTimers(CTimerEvent* pOwner) EXCLUDES(m_lock);

  // See CClockControl::SetTimerRoundHook.
  void SetRoundHook(std::function<void()> hook) EXCLUDES(m_lock);
  // See CClockControl::RequestTimerRound. Takes no lock: any thread, with
  // any lock held.
  void RequestRound();
  static constexpr long kRoundDelayMs = 100;

  // Sleeps the calling thread `nMs` (> 0) milliseconds on the active clock,
  // or until a stop is requested for its control block.
  void Sleep(long nMs) EXCLUDES(m_lock);

  // The control block of the calling thread: the one bound by a CThreadUtil
  // thread, else one owned by the thread itself. Never null.
  static stThreadControl* CurrentThreadControl();
  // Binds `pControl` (or nothing, with null) to the calling thread.
  static void BindThreadControl(stThreadControl* pControl);

  // A CThreadUtil thread with `pControl` is about to start: under the manual
  // clock Advance then waits until it first sleeps or ends.
  void BeginThread(stThreadControl* pControl) EXCLUDES(m_lock);
  // That thread has ended, or could not be started.
  void EndThread(stThreadControl* pControl) EXCLUDES(m_lock);
  // Ends the current sleep of the thread and makes its later sleeps return
  // at once.
  void RequestStop(stThreadControl* pControl) EXCLUDES(m_lock);
  // Ends the current sleep of the thread, or its next one when it does not
  // sleep now; under the manual clock Advance then waits until it sleeps
  // again.
  void RequestWake(stThreadControl* pControl) EXCLUDES(m_lock);

  // Stops and joins the timer thread; timers no longer fire under the real
  // clock. Called once at process exit.
  void Shutdown() EXCLUDES(m_lock);

 private:
  struct stTimer {
    CTimerEvent* pOwner = nullptr;
    long nPeriod = 0;
    unsigned int nRemaining = 0;  // kRepeatForever: without end
    long nDue = 0;                // its key in m_setQueue
    // A quiet timer (see CTimerEvent::quietTimer) waits for its descriptors
    // once its expiry has come (bWatching); nDue is then the end of the wait.
    bool bQuiet = false;
    bool bWatching = false;
    bool bReady = false;      // a descriptor made it due
    bool bLastReady = false;  // its last expiry came from a descriptor
    long nQuietUntil = 0;
    std::vector<int> vecFds;
  };

  CTimerService() = default;

  long ActiveNowLocked() const REQUIRES(m_lock);
  void RebaseTimersLocked(long nOldNow, long nNewNow) REQUIRES(m_lock);
  void EnsureTimerThreadLocked() REQUIRES(m_lock);
  // Tells the timer thread that the queue, the mode or a quiet timer
  // changed, whether it waits on the condition or in poll.
  void NotifyTimerThreadLocked() REQUIRES(m_lock);
  // Moves the timer's expiry to `nDue`.
  void RequeueLocked(unsigned long nId, stTimer& timer, long nDue) REQUIRES(m_lock);
  // Ends the quiet state of the timer.
  void EndQuietLocked(stTimer& timer) REQUIRES(m_lock);
  // The timer thread, `lock` holding m_lock: waits in poll for the
  // descriptors of the watching timers and the wake-up descriptor, at most
  // `nTimeoutMs`, and makes the timers whose descriptors are readable due
  // now.
  void PollLocked(CMutexWaitLock& lock, long nTimeoutMs) REQUIRES(m_lock);
  void TimerThreadMain() EXCLUDES(m_lock);
  // Runs the callback of the first timer in the queue, which is due, with
  // the lock released during the call.
  void FireFirstLocked(long nNow, bool bSkipMissed) REQUIRES(m_lock);
  // Waits, `lock` holding m_lock, until no started or woken thread is
  // pending.
  void WaitPendingLocked(CMutexWaitLock& lock) REQUIRES(m_lock);
  void ClearPendingLocked(stThreadControl* pControl) REQUIRES(m_lock);

  std::atomic<bool> m_bManual{false};
  std::atomic<long> m_nManualNow{0};
  std::atomic<time_t> m_tManualEpoch{0};

  CMutexUtil m_lockAdvance;  // one Advance at a time; taken before m_lock
  // Guards the members below and every control block (whose fields the
  // analysis cannot tie to this lock).
  mutable CMutexUtil m_lock;
  std::condition_variable m_cvTimerThread;  // the queue or the mode changed
  std::condition_variable m_cvCallbackDone;
  std::condition_variable m_cvAdvance;  // m_nPending reached 0
  std::map<unsigned long, stTimer> m_mapTimers GUARDED_BY(m_lock);
  std::set<std::pair<long, unsigned long>> m_setQueue GUARDED_BY(m_lock);        // (due, id)
  std::set<std::pair<long, stThreadControl*>> m_setSleepers GUARDED_BY(m_lock);  // manual only
  unsigned long m_nNextId GUARDED_BY(m_lock) = 1;
  unsigned long m_nRunningId GUARDED_BY(m_lock) = 0;  // the timer whose callback runs, or 0
  CTimerEvent* m_pRunningOwner GUARDED_BY(m_lock) = nullptr;
  std::thread::id m_runningThread GUARDED_BY(m_lock);
  std::thread::id m_advancingThread GUARDED_BY(m_lock);
  long m_nPending GUARDED_BY(m_lock) = 0;  // threads Advance waits for
  // Started under m_lock, and only while m_bShutdown is false; Shutdown
  // joins it after setting m_bShutdown and releasing the lock, when no
  // thread starts it any more.
  std::thread m_timerThread;
  bool m_bShutdown GUARDED_BY(m_lock) = false;
  // Makes m_nWakeFd unless that was tried before.
  void EnsureWakeFdLocked() REQUIRES(m_lock);

  // An eventfd that ends the timer thread's poll; -1 until made, or when it
  // cannot be had (timers are then never quiet, and rounds come only with
  // callbacks). Written under m_lock, read by RequestRound without it.
  std::atomic<int> m_nWakeFd{-1};
  bool m_bWakeFdTried GUARDED_BY(m_lock) = false;
  std::atomic<bool> m_bHookSet{false};
  // A round was asked for (RequestRound), and when the timer thread runs it.
  std::atomic<bool> m_bRoundRequested{false};
  long m_nRoundDue GUARDED_BY(m_lock) = 0;     // 0: not set yet
  bool m_bPolling GUARDED_BY(m_lock) = false;  // the timer thread is in poll
  long m_nWatching GUARDED_BY(m_lock) = 0;     // timers with bWatching set
  // Called by the timer thread, without the lock, after a round of
  // callbacks; only replaced while it does not run.
  std::function<void()> m_roundHook GUARDED_BY(m_lock);
  bool m_bHookRunning GUARDED_BY(m_lock) = false;
};

}  // namespace vek
