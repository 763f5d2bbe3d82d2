#include "vek/TimerEvent.h"

#include "TimerService.h"

namespace vek {

CTimerEvent::~CTimerEvent() { CTimerService::Instance()->KillAllTimers(this); }

unsigned long CTimerEvent::startTimer(unsigned long nIntervalMs, unsigned int nCount) {
  return CTimerService::Instance()->StartTimer(this, nIntervalMs, nCount);
}

void CTimerEvent::killTimer(unsigned long nId) { CTimerService::Instance()->KillTimer(this, nId); }

}  // namespace vek
