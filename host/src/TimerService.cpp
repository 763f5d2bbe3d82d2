#include "TimerService.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <system_error>
#include <utility>

#include "vek/ClockControl.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/MutexWaitLock.h"
#include "vek/TimerEvent.h"

namespace vek {

namespace {

// Intervals beyond this (about 31,000 years) would overflow the due times.
constexpr unsigned long kMaxIntervalMs = 1000000000000000ul;

long SteadyNowMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}

// A thread's own control block, for threads that CThreadUtil did not start.
// Its end counts as going back to sleep for Advance, like a CThreadUtil
// thread's.
struct stOwnControl {
  stThreadControl control;
  ~stOwnControl() { CTimerService::Instance()->EndThread(&control); }
};

thread_local stThreadControl* t_pBoundControl = nullptr;
// Set on the timer thread, whose rounds end with the hook anyway.
thread_local bool t_bTimerThread = false;

// Joins the timer thread when the process exits.
struct stServiceStopper {
  CTimerService* pService;
  ~stServiceStopper() { pService->Shutdown(); }
};

}  // namespace

CTimerService* CTimerService::Instance() {
  // Never deleted: timers may still be killed from static destructors.
  static CTimerService* const s_pService = new CTimerService();
  static stServiceStopper s_stopper{s_pService};
  return s_pService;
}

stThreadControl* CTimerService::CurrentThreadControl() {
  if (t_pBoundControl != nullptr) return t_pBoundControl;
  thread_local stOwnControl t_ownControl;
  return &t_ownControl.control;
}

void CTimerService::BindThreadControl(stThreadControl* pControl) { t_pBoundControl = pControl; }

long CTimerService::ActiveNowLocked() const {
  return m_bManual.load() ? m_nManualNow.load() : SteadyNowMs();
}

long CTimerService::NowMs() const { return m_bManual.load() ? m_nManualNow.load() : SteadyNowMs(); }

time_t CTimerService::NowEpoch() const {
  if (!m_bManual.load()) return time(nullptr);
  return m_tManualEpoch.load() + (m_nManualNow.load() - CClockControl::kManualTickStart) / 1000;
}

long long CTimerService::NowWallMs() const {
  if (!m_bManual.load()) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  return static_cast<long long>(m_tManualEpoch.load()) * 1000 +
         (m_nManualNow.load() - CClockControl::kManualTickStart);
}

void CTimerService::RebaseTimersLocked(long nOldNow, long nNewNow) {
  m_setQueue.clear();
  for (auto& entry : m_mapTimers) {
    EndQuietLocked(entry.second);
    long nLeft = std::max(entry.second.nDue - nOldNow, 1L);
    entry.second.nDue = nNewNow + nLeft;
    m_setQueue.insert({entry.second.nDue, entry.first});
  }
}

void CTimerService::UseManualClock(time_t tStartEpoch) {
  CMutexLockUtil guard(&m_lock);
  long nOldNow = ActiveNowLocked();
  m_tManualEpoch.store(tStartEpoch);
  m_nManualNow.store(CClockControl::kManualTickStart);
  m_bManual.store(true);
  RebaseTimersLocked(nOldNow, CClockControl::kManualTickStart);
  NotifyTimerThreadLocked();
}

void CTimerService::UseRealClock() {
  CMutexLockUtil guard(&m_lock);
  if (!m_bManual.load()) return;
  long nOldNow = ActiveNowLocked();
  // A sleeper left on the manual clock would never wake again.
  for (const auto& sleeper : m_setSleepers) {
    sleeper.second->bWoken = true;
    sleeper.second->cvWake.notify_all();
  }
  m_setSleepers.clear();
  m_bManual.store(false);
  RebaseTimersLocked(nOldNow, SteadyNowMs());
  if (!m_setQueue.empty()) EnsureTimerThreadLocked();
  NotifyTimerThreadLocked();
}

void CTimerService::WaitPendingLocked(CMutexWaitLock& lock) {
  while (m_nPending != 0) m_cvAdvance.wait(lock.ForWait());
}

void CTimerService::ClearPendingLocked(stThreadControl* pControl) {
  if (!pControl->bPending) return;
  pControl->bPending = false;
  if (--m_nPending == 0) m_cvAdvance.notify_all();
}

void CTimerService::Advance(long nMs) {
  CMutexLockUtil advanceGuard(&m_lockAdvance);
  CMutexWaitLock lock(&m_lock);
  if (!m_bManual.load()) {
    lock.Unlock();
    CLogMessage::GetInstance()->WriteLogMessage(
        "CClockControl::Advance called under the real clock; ignored", VEK_LOG_ERROR);
    return;
  }
  m_advancingThread = std::this_thread::get_id();
  // Threads started since the last advance first reach their first sleep.
  WaitPendingLocked(lock);
  long nTarget = m_nManualNow.load() + std::max(nMs, 0L);
  for (;;) {
    long nNext = LONG_MAX;
    if (!m_setQueue.empty()) nNext = m_setQueue.begin()->first;
    if (!m_setSleepers.empty()) {
      nNext = std::min(nNext, m_setSleepers.begin()->first);
    }
    if (nNext > nTarget) break;
    long nNow = std::max(nNext, m_nManualNow.load());
    m_nManualNow.store(nNow);
    while (!m_setSleepers.empty() && m_setSleepers.begin()->first <= nNow) {
      stThreadControl* pControl = m_setSleepers.begin()->second;
      m_setSleepers.erase(m_setSleepers.begin());
      pControl->bWoken = true;
      if (!pControl->bPending) {
        pControl->bPending = true;
        ++m_nPending;
      }
      pControl->cvWake.notify_all();
    }
    while (!m_setQueue.empty() && m_setQueue.begin()->first <= nNow) {
      FireFirstLocked(nNow, false);
    }
    WaitPendingLocked(lock);
  }
  m_nManualNow.store(nTarget);
  m_advancingThread = std::thread::id();
}

unsigned long CTimerService::StartTimer(CTimerEvent* pOwner, unsigned long nIntervalMs,
                                        unsigned int nCount) {
  long nInterval = static_cast<long>(std::min(std::max(nIntervalMs, 1ul), kMaxIntervalMs));
  CMutexLockUtil guard(&m_lock);
  unsigned long nId = m_nNextId++;
  if (nCount == 0) return nId;  // a timer that never fires
  long nDue = ActiveNowLocked() + nInterval;
  stTimer& timer = m_mapTimers[nId];
  timer.pOwner = pOwner;
  timer.nPeriod = nInterval;
  timer.nRemaining = nCount;
  timer.nDue = nDue;
  m_setQueue.insert({nDue, nId});
  if (!m_bManual.load()) {
    EnsureTimerThreadLocked();
    NotifyTimerThreadLocked();
  }
  return nId;
}

void CTimerService::KillTimer(CTimerEvent* pOwner, unsigned long nId) {
  CMutexWaitLock lock(&m_lock);
  auto it = m_mapTimers.find(nId);
  if (it != m_mapTimers.end() && it->second.pOwner == pOwner) {
    EndQuietLocked(it->second);
    m_setQueue.erase({it->second.nDue, nId});
    m_mapTimers.erase(it);
  }
  std::thread::id self = std::this_thread::get_id();
  while (m_nRunningId == nId && m_pRunningOwner == pOwner && m_runningThread != self) {
    m_cvCallbackDone.wait(lock.ForWait());
  }
}

void CTimerService::KillAllTimers(CTimerEvent* pOwner) {
  CMutexWaitLock lock(&m_lock);
  for (auto it = m_mapTimers.begin(); it != m_mapTimers.end();) {
    if (it->second.pOwner == pOwner) {
      EndQuietLocked(it->second);
      m_setQueue.erase({it->second.nDue, it->first});
      it = m_mapTimers.erase(it);
    } else {
      ++it;
    }
  }
  std::thread::id self = std::this_thread::get_id();
  while (m_nRunningId != 0 && m_pRunningOwner == pOwner && m_runningThread != self) {
    m_cvCallbackDone.wait(lock.ForWait());
  }
}

void CTimerService::FireFirstLocked(long nNow, bool bSkipMissed) {
  long nDue = m_setQueue.begin()->first;
  unsigned long nId = m_setQueue.begin()->second;
  m_setQueue.erase(m_setQueue.begin());
  auto it = m_mapTimers.find(nId);
  if (it == m_mapTimers.end()) return;
  stTimer& timer = it->second;
  CTimerEvent* pOwner = timer.pOwner;
  // A quiet wait ends when the timer fires.
  timer.bLastReady = timer.bReady;
  timer.bReady = false;
  EndQuietLocked(timer);
  if (timer.nRemaining != CTimerEvent::kRepeatForever && --timer.nRemaining == 0) {
    m_mapTimers.erase(it);
  } else {
    // The next expiry follows from this one's due time, so periods do not
    // drift with the callback's run time. Expiries missed by more than one
    // period are skipped instead of fired in a burst.
    long nNextDue = nDue + timer.nPeriod;
    if (bSkipMissed && nNextDue + timer.nPeriod <= nNow) {
      nNextDue += ((nNow - nNextDue) / timer.nPeriod) * timer.nPeriod;
    }
    timer.nDue = nNextDue;
    // Queued before the call, so a kill from inside the callback removes it.
    m_setQueue.insert({nNextDue, nId});
  }
  m_nRunningId = nId;
  m_pRunningOwner = pOwner;
  m_runningThread = std::this_thread::get_id();
  // The caller's scoped lock holds the mutex again when it ends.
  m_lock.unlock();
  pOwner->timeEvent(nId);
  m_lock.lock();
  m_nRunningId = 0;
  m_pRunningOwner = nullptr;
  m_runningThread = std::thread::id();
  m_cvCallbackDone.notify_all();
}

bool CTimerService::QuietTimer(CTimerEvent* pOwner, unsigned long nId,
                               const std::vector<int>& vecFds, long nMaxQuietMs) {
  CMutexLockUtil guard(&m_lock);
  if (m_bManual.load()) return false;
  auto it = m_mapTimers.find(nId);
  if (it == m_mapTimers.end() || it->second.pOwner != pOwner) return false;
  stTimer& timer = it->second;
  if (nMaxQuietMs <= timer.nPeriod) return false;
  EnsureWakeFdLocked();
  if (m_nWakeFd < 0) return false;
  const long nQuietUntil =
      SteadyNowMs() + static_cast<long>(std::min<unsigned long>(nMaxQuietMs, kMaxIntervalMs));
  timer.bQuiet = true;
  timer.nQuietUntil = nQuietUntil;
  timer.vecFds = vecFds;
  // A wait under way goes on with these descriptors, until the new end. A
  // timer that a descriptor did not make fire waits for them at once; after
  // an expiry a descriptor brought, from the next expiry on, so that
  // descriptors make it fire at most once a period.
  if (!timer.bWatching && !timer.bLastReady) {
    timer.bWatching = true;
    ++m_nWatching;
  }
  if (timer.bWatching) RequeueLocked(nId, timer, nQuietUntil);
  NotifyTimerThreadLocked();
  return true;
}

void CTimerService::WakeTimer(CTimerEvent* pOwner, unsigned long nId) {
  CMutexLockUtil guard(&m_lock);
  auto it = m_mapTimers.find(nId);
  if (it == m_mapTimers.end() || it->second.pOwner != pOwner || !it->second.bQuiet) return;
  stTimer& timer = it->second;
  if (!timer.bWatching) {
    // Its expiry has not come: it fires then, as any timer.
    EndQuietLocked(timer);
    return;
  }
  RequeueLocked(nId, timer, SteadyNowMs());
  NotifyTimerThreadLocked();
}

void CTimerService::EnsureWakeFdLocked() {
  if (m_bWakeFdTried) return;
  m_bWakeFdTried = true;
  m_nWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

void CTimerService::RequestRound() {
  if (m_bManual.load() || !m_bHookSet.load() || t_bTimerThread) return;
  if (m_bRoundRequested.exchange(true)) return;
  const int nFd = m_nWakeFd.load();
  if (nFd < 0) return;
  const uint64_t nOne = 1;
  ssize_t nWritten = write(nFd, &nOne, sizeof(nOne));
  (void)nWritten;
}

void CTimerService::RequeueLocked(unsigned long nId, stTimer& timer, long nDue) {
  m_setQueue.erase({timer.nDue, nId});
  timer.nDue = nDue;
  m_setQueue.insert({nDue, nId});
}

void CTimerService::EndQuietLocked(stTimer& timer) {
  if (timer.bWatching) --m_nWatching;
  timer.bQuiet = false;
  timer.bWatching = false;
  timer.vecFds.clear();
}

void CTimerService::NotifyTimerThreadLocked() {
  m_cvTimerThread.notify_all();
  if (m_bPolling && m_nWakeFd >= 0) {
    const uint64_t nOne = 1;
    // A full counter (never, in practice) still wakes the poll.
    ssize_t nWritten = write(m_nWakeFd, &nOne, sizeof(nOne));
    (void)nWritten;
  }
}

void CTimerService::PollLocked(CMutexWaitLock& lock, long nTimeoutMs) {
  std::vector<struct pollfd> vecPoll;
  std::vector<unsigned long> vecIds;  // the timer of each descriptor; 0 for the wake-up
  vecPoll.push_back({m_nWakeFd, POLLIN, 0});
  vecIds.push_back(0);
  for (const auto& entry : m_mapTimers) {
    if (!entry.second.bWatching) continue;
    for (int nFd : entry.second.vecFds) {
      if (nFd < 0) continue;
      vecPoll.push_back({nFd, POLLIN, 0});
      vecIds.push_back(entry.first);
    }
  }
  m_bPolling = true;
  // Released through the mutex itself, which the analysis knows `lock` to
  // hold; `lock` holds it again when this returns.
  (void)lock;
  m_lock.unlock();
  // A negative time waits without end.
  int nReady = poll(vecPoll.data(), static_cast<nfds_t>(vecPoll.size()),
                    static_cast<int>(std::min<long>(nTimeoutMs, INT_MAX)));
  m_lock.lock();
  m_bPolling = false;
  if (nReady <= 0) return;  // the time is up (or a signal): the loop looks again
  if (vecPoll[0].revents != 0) {
    uint64_t nCount = 0;
    ssize_t nRead = read(m_nWakeFd, &nCount, sizeof(nCount));
    (void)nRead;
  }
  const long nNow = SteadyNowMs();
  for (size_t i = 1; i < vecPoll.size(); ++i) {
    if (vecPoll[i].revents == 0) continue;
    auto it = m_mapTimers.find(vecIds[i]);
    // What changed during the poll (a kill, a new wait) is looked at anew.
    if (it == m_mapTimers.end() || !it->second.bWatching) continue;
    it->second.bReady = true;
    if (it->second.nDue > nNow) RequeueLocked(it->first, it->second, nNow);
  }
}

void CTimerService::EnsureTimerThreadLocked() {
  if (m_timerThread.joinable() || m_bShutdown) return;
  try {
    m_timerThread = std::thread([this] { TimerThreadMain(); });
  } catch (const std::system_error& error) {
    CLogMessage::GetInstance()->log(VEK_LOG_ERROR, __FILE__, __LINE__,
                                    "cannot start the timer thread: %s", error.what());
  }
}

void CTimerService::TimerThreadMain() {
  pthread_setname_np(pthread_self(), "vek-timer");
  t_bTimerThread = true;
  CMutexWaitLock lock(&m_lock);
  bool bRoundRan = false;  // callbacks ran since the hook was last called
  while (!m_bShutdown) {
    if (!m_bManual.load() && m_bRoundRequested.load()) {
      // What another thread handed over is written with the hook, a little
      // later, together with what follows it.
      const long nNow = SteadyNowMs();
      if (m_nRoundDue == 0) m_nRoundDue = nNow + kRoundDelayMs;
      if (nNow >= m_nRoundDue) {
        m_nRoundDue = 0;
        m_bRoundRequested = false;
        bRoundRan = true;
      }
    }
    const bool bWaiting =
        m_bManual.load() || m_setQueue.empty() || m_setQueue.begin()->first > SteadyNowMs();
    // Rounds while no hook is set are no one's.
    if (!m_roundHook) bRoundRan = false;
    if (bWaiting && bRoundRan && m_roundHook) {
      bRoundRan = false;
      m_bHookRunning = true;
      std::function<void()> hook = m_roundHook;
      lock.Unlock();
      hook();
      lock.Lock();
      m_bHookRunning = false;
      m_cvCallbackDone.notify_all();
      continue;  // time has passed: look again
    }
    if (m_bManual.load()) {
      m_cvTimerThread.wait(lock.ForWait());
      continue;
    }
    long nDue = m_setQueue.empty() ? LONG_MAX : m_setQueue.begin()->first;
    // A round asked for is a due time too.
    const long nWakeAt = m_nRoundDue != 0 ? std::min(nDue, m_nRoundDue) : nDue;
    long nNow = SteadyNowMs();
    if (nWakeAt > nNow || m_setQueue.empty()) {
      // The descriptor that RequestRound writes is only heard in poll.
      if (m_nWakeFd >= 0 && (m_nWatching > 0 || m_roundHook)) {
        PollLocked(lock, nWakeAt == LONG_MAX ? -1 : std::max(0L, nWakeAt - nNow));
      } else if (m_setQueue.empty()) {
        m_cvTimerThread.wait(lock.ForWait());
      } else {
        m_cvTimerThread.wait_until(
            lock.ForWait(), std::chrono::steady_clock::time_point(std::chrono::milliseconds(nDue)));
      }
      continue;
    }
    const unsigned long nId = m_setQueue.begin()->second;
    auto it = m_mapTimers.find(nId);
    if (it != m_mapTimers.end() && it->second.bQuiet && !it->second.bWatching) {
      // The expiry of a quiet timer: from now on it waits for a descriptor,
      // or for the end of its wait.
      it->second.bWatching = true;
      ++m_nWatching;
      RequeueLocked(nId, it->second, std::max(it->second.nQuietUntil, nNow));
      continue;
    }
    FireFirstLocked(nNow, true);
    bRoundRan = true;
  }
}

void CTimerService::SetRoundHook(std::function<void()> hook) {
  CMutexWaitLock lock(&m_lock);
  while (m_bHookRunning) m_cvCallbackDone.wait(lock.ForWait());
  m_roundHook = std::move(hook);
  // A request is for the hook it was made under.
  m_bRoundRequested = false;
  m_nRoundDue = 0;
  if (m_roundHook) EnsureWakeFdLocked();
  m_bHookSet = static_cast<bool>(m_roundHook);
  NotifyTimerThreadLocked();
}

void CTimerService::Sleep(long nMs) {
  stThreadControl* pControl = CurrentThreadControl();
  CMutexWaitLock lock(&m_lock);
  if (pControl->bStopRequested) return;
  if (pControl->bWakeRequested) {
    pControl->bWakeRequested = false;
    return;
  }
  if (m_bManual.load()) {
    // A callback run by Advance cannot wait for Advance.
    if (m_advancingThread == std::this_thread::get_id()) return;
    long nDeadline = m_nManualNow.load() + nMs;
    pControl->nDeadline = nDeadline;
    pControl->bWoken = false;
    m_setSleepers.insert({nDeadline, pControl});
    ClearPendingLocked(pControl);
    pControl->cvWake.wait(lock.ForWait(),
                          [pControl] { return pControl->bWoken || pControl->bStopRequested; });
    if (!pControl->bWoken) m_setSleepers.erase({nDeadline, pControl});
    return;
  }
  ClearPendingLocked(pControl);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
  pControl->cvWake.wait_until(lock.ForWait(), deadline, [pControl] {
    return pControl->bStopRequested || pControl->bWakeRequested;
  });
  pControl->bWakeRequested = false;
}

void CTimerService::BeginThread(stThreadControl* pControl) {
  CMutexLockUtil guard(&m_lock);
  if (!m_bManual.load() || pControl->bPending) return;
  pControl->bPending = true;
  ++m_nPending;
}

void CTimerService::EndThread(stThreadControl* pControl) {
  CMutexLockUtil guard(&m_lock);
  ClearPendingLocked(pControl);
}

void CTimerService::RequestStop(stThreadControl* pControl) {
  CMutexLockUtil guard(&m_lock);
  pControl->bStopRequested = true;
  pControl->cvWake.notify_all();
}

void CTimerService::RequestWake(stThreadControl* pControl) {
  CMutexLockUtil guard(&m_lock);
  if (m_bManual.load() && m_setSleepers.erase({pControl->nDeadline, pControl}) != 0) {
    // Woken as the manual clock wakes it, so that Advance waits for it.
    pControl->bWoken = true;
    if (!pControl->bPending) {
      pControl->bPending = true;
      ++m_nPending;
    }
  } else {
    pControl->bWakeRequested = true;
  }
  pControl->cvWake.notify_all();
}

void CTimerService::Shutdown() {
  CMutexWaitLock lock(&m_lock);
  m_bShutdown = true;
  NotifyTimerThreadLocked();
  lock.Unlock();
  if (!m_timerThread.joinable()) return;
  if (m_timerThread.get_id() == std::this_thread::get_id()) {
    m_timerThread.detach();  // exit() called from a callback
  } else {
    m_timerThread.join();
  }
}

}  // namespace vek
