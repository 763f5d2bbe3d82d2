/*
 * Forwards timer calls to the one timer service with this object as owner, so it cannot affect
 * another object's timers.
 */
#include "vek/TimerEvent.h"

#include "TimerService.h"

namespace vek {

// Waits for a callback of this object still running on another thread, but not for one it is
// called from.
CTimerEvent::~CTimerEvent() { CTimerService::Instance()->KillAllTimers(this); }

unsigned long CTimerEvent::startTimer(unsigned long nIntervalMs, unsigned int nCount) {
  return CTimerService::Instance()->StartTimer(this, nIntervalMs, nCount);
}

void CTimerEvent::killTimer(unsigned long nId) { CTimerService::Instance()->KillTimer(this, nId); }

bool CTimerEvent::quietTimer(unsigned long nId, const std::vector<int>& vecFds, long nMaxQuietMs) {
  return CTimerService::Instance()->QuietTimer(this, nId, vecFds, nMaxQuietMs);
}

void CTimerEvent::wakeTimer(unsigned long nId) { CTimerService::Instance()->WakeTimer(this, nId); }

}  // namespace vek
