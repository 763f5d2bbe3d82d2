/*
 * Splits a time into local calendar fields once, on construction, and reads the current time from
 * the clock the process uses, real or manual.
 */
#include "vek/TimeUtil.h"

#include "TimerService.h"
#include "vek/ClockControl.h"

namespace vek {

CTimeUtil::CTimeUtil(time_t tTime) : m_tm() {
  // A time that cannot be converted leaves all fields zero, which reads as year 1900, month 1, day
  // 0.
  if (localtime_r(&tTime, &m_tm) == nullptr) m_tm = tm();
}

int CTimeUtil::GetYear() const { return m_tm.tm_year + 1900; }

int CTimeUtil::GetMonth() const { return m_tm.tm_mon + 1; }

int CTimeUtil::GetDayOfMonth() const { return m_tm.tm_mday; }

int CTimeUtil::GetHour() const { return m_tm.tm_hour; }

int CTimeUtil::GetMinute() const { return m_tm.tm_min; }

int CTimeUtil::GetSecond() const { return m_tm.tm_sec; }

time_t CTimeUtil::GetCurrentTime() { return CClockControl::NowEpoch(); }

long long CTimeUtil::GetCurrentTimeMs() { return CTimerService::Instance()->NowWallMs(); }

}  // namespace vek
