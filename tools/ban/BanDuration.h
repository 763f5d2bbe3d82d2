#pragma once

#include <string>

// Durations of the ban settings and commands: a whole number of seconds,
// or of minutes, hours, days or weeks with the unit's letter after it
// ("600", "600s", "10m", "1h", "1d", "1w").

// The longest duration read: 52 weeks.
const long kMaxBanDurationSeconds = 52L * 7 * 86400;

// Reads `strText` (blanks at its ends allowed). True with `nSeconds` set to
// a duration of 1 second to kMaxBanDurationSeconds; false with `strError`
// set to the reason (no number, an unknown unit, zero, too long) and
// `nSeconds` left as it was.
bool ParseBanDuration(const std::string& strText, long& nSeconds, std::string& strError);

// `nSeconds` as the operator reads it: the two largest units that are not
// zero ("1w 2d", "3h 5m", "45s"); "0s" for 0 or less.
std::string FormatBanDuration(long nSeconds);
