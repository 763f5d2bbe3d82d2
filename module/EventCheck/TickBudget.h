#pragma once

#include "CrackLimits.h"

// How many lines one parse tick takes from a source's backlog: the usual
// step of kLinesPerParse lines (of each file) whatever time they take, and
// past it more lines while less than kDrainMsPerTick of the tick clock has
// passed since the tick began, at most kMaxLinesPerTick of each file. So a
// quiet log costs what its few lines cost, and a flood is worked off at up
// to kDrainMsPerTick of every kParsePeriodMs (half of one core) however
// fast each line is: the lines a tick takes grow with the machine's speed.
// The files of one tick share its time. Under the manual clock, time does
// not pass within a tick, and a tick takes every line up to the line bound.
// A value: one per tick, on the tick's thread.
class CTickBudget {
 public:
  // A budget from now.
  CTickBudget();
  // A budget for a tick that began at `nStartMs` of the tick clock.
  explicit CTickBudget(long nStartMs) : m_nStartMs(nStartMs) {}

  // Whether one more line may be taken from a source that gave `nTaken`
  // lines in this tick so far.
  bool Allows(long nTaken) const;

  // The tick clock in milliseconds (0 without one).
  static long Now();

  static constexpr long kStep = crack::kLinesPerParse;
  static constexpr long kMaxLines = crack::kMaxLinesPerTick;
  static constexpr long kDrainMs = crack::kDrainMsPerTick;

 private:
  long m_nStartMs;
};
