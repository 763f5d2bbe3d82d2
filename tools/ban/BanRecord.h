#pragma once

#include <ctime>
#include <string>

#include "ban/NetPrefix.h"

// One ban of an address or prefix, as the policy decides it, the state
// keeps it and the commands show it. After it ends the record stays as the
// target's history: the next ban of the target doubles its time.
struct stBanRecord {
  CNetPrefix target;
  time_t tSince = 0;      // when it began
  time_t tUntil = 0;      // when it ends (or ended)
  int nCount = 0;         // the target's how-manieth ban this is, from 1
  long nAttempts = 0;     // the attempts that brought it; 0 for one made by hand
  std::string strReason;  // made of numbers and fixed words, never of log text
  bool bDryRun = false;   // decided in dry run: in no firewall

  bool IsActive(time_t tNow) const { return tUntil > tNow; }
  long Remaining(time_t tNow) const { return tUntil > tNow ? static_cast<long>(tUntil - tNow) : 0; }
};

// One counted attempt (or the several a line stands for) within the
// findtime of a target.
struct stCountedAttempt {
  time_t tAt = 0;      // when the policy counted it
  long nUnits = 0;     // its weight: kAttemptUnits each, kKnownGoodUnits for a known-good pair
  long nAttempts = 0;  // how many attempts
};

// A successful login of a user from an address: a known-good pair for
// kKnownGoodSeconds.
struct stKnownLogin {
  CNetPrefix address;
  std::string strUser;
  time_t tAt = 0;  // the last success
};

// The weight of one attempt toward maxretry, in thirds: a known-good pair
// (that user logged in from that address within kKnownGoodSeconds) needs
// three times as many.
const long kAttemptUnits = 3;
const long kKnownGoodUnits = 1;
const long kKnownGoodSeconds = 7L * 86400;
