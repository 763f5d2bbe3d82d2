#pragma once

#include <ctime>

#include "vek/ClockControl.h"
#include "vek/HostHarness.h"

// Runs the host layer on the manual clock while this object lives, starting
// at the given wall time, as the clock part of a CHostHarness; restores the
// real clock afterwards.
class CManualClockScope {
 public:
  explicit CManualClockScope(time_t tStartEpoch) { m_harness.UseManualClock(tStartEpoch); }
  CManualClockScope(const CManualClockScope&) = delete;
  CManualClockScope& operator=(const CManualClockScope&) = delete;

  void Advance(long nMs) { vek::CClockControl::Advance(nMs); }

 private:
  vek::CHostHarness m_harness;
};
