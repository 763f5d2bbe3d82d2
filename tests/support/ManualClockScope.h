#pragma once

#include <ctime>

#include "vek/ClockControl.h"

// Runs the host layer on the manual clock while this object lives, starting
// at the given wall time; restores the real clock afterwards.
class CManualClockScope {
 public:
  explicit CManualClockScope(time_t tStartEpoch) {
    vek::CClockControl::UseManualClock(tStartEpoch);
  }
  ~CManualClockScope() { vek::CClockControl::UseRealClock(); }
  CManualClockScope(const CManualClockScope&) = delete;
  CManualClockScope& operator=(const CManualClockScope&) = delete;

  void Advance(long nMs) { vek::CClockControl::Advance(nMs); }
};
