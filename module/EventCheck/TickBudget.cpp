/*
 * Checks a tick's line count first, reading the clock only from kStep on.
 */
#include "EventCheck/TickBudget.h"

#include "vek/GetTickClock.h"

CTickBudget::CTickBudget() : m_nStartMs(Now()) {}

bool CTickBudget::Allows(long nTaken) const {
  if (nTaken < kStep) return true;
  return nTaken < kMaxLines && Now() - m_nStartMs < kDrainMs;
}

long CTickBudget::Now() {
  vek::CGetTickClock* pClock = CSingleton<vek::CGetTickClock>::GetInstance();
  // Without a clock, Now() stays 0, so kMaxLines ends the tick.
  return pClock != nullptr ? pClock->GetClock() : 0;
}
