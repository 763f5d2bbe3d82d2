#pragma once

#include <ctime>

namespace vek {

// The local calendar date and time of day of a point in time.
class CTimeUtil {
 public:
  explicit CTimeUtil(time_t tTime);

  int GetYear() const;        // full year, e.g. 2025
  int GetMonth() const;       // 1 to 12
  int GetDayOfMonth() const;  // 1 to 31
  int GetHour() const;        // 0 to 23
  int GetMinute() const;      // 0 to 59
  int GetSecond() const;      // 0 to 60 (a leap second)

  // Wall time now, seconds since the epoch, from the active clock
  // (see CClockControl): use this instead of time().
  static time_t GetCurrentTime();
  // The same in milliseconds.
  static long long GetCurrentTimeMs();

 private:
  struct tm m_tm;
};

}  // namespace vek
