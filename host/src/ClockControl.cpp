/*
 * Forwards each clock call to the one object CTimerService::Instance() returns, so the clock mode,
 * the time and the timer rounds share that object's state and none is kept here.
 */
#include "vek/ClockControl.h"

#include <utility>

#include "TimerService.h"

namespace vek {

void CClockControl::UseManualClock(time_t tStartEpoch) {
  CTimerService::Instance()->UseManualClock(tStartEpoch);
}

void CClockControl::UseRealClock() { CTimerService::Instance()->UseRealClock(); }

bool CClockControl::IsManual() { return CTimerService::Instance()->IsManual(); }

// The hook arrives by value and is moved on, which spares a second copy of what it captured.
void CClockControl::SetTimerRoundHook(std::function<void()> hook) {
  CTimerService::Instance()->SetRoundHook(std::move(hook));
}

void CClockControl::RequestTimerRound() { CTimerService::Instance()->RequestRound(); }

void CClockControl::Advance(long nMs) { CTimerService::Instance()->Advance(nMs); }

long CClockControl::NowMs() { return CTimerService::Instance()->NowMs(); }

time_t CClockControl::NowEpoch() { return CTimerService::Instance()->NowEpoch(); }

}  // namespace vek
