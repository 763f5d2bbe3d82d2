#pragma once

#include <ctime>

// Seconds since the epoch of a UTC calendar time, for setting the manual
// clock to a fixed date.
inline time_t UtcEpoch(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
  struct tm tmTime = {};
  tmTime.tm_year = nYear - 1900;
  tmTime.tm_mon = nMonth - 1;
  tmTime.tm_mday = nDay;
  tmTime.tm_hour = nHour;
  tmTime.tm_min = nMinute;
  tmTime.tm_sec = nSecond;
  return timegm(&tmTime);
}
