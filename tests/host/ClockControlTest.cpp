/*
 * Checks that a manual clock moves the tick clock and the wall clock together, and that CTimeUtil
 * splits a stamp into the right date. The manual clock lasts as long as its CManualClockScope, so
 * the inner blocks decide when real time returns.
 */
#include "vek/ClockControl.h"

#include <time.h>

#include <gtest/gtest.h>

#include "support/ManualClockScope.h"
#include "vek/GetTickClock.h"
#include "vek/TimeUtil.h"

namespace {

constexpr time_t kEpoch = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr long kStart = vek::CClockControl::kManualTickStart;

long TickClock() { return CSingleton<vek::CGetTickClock>::GetInstance()->GetClock(); }

TEST(ClockControlTest, ManualClockMovesOnlyWithAdvance) {
  {
    CManualClockScope clock(kEpoch);
    EXPECT_TRUE(vek::CClockControl::IsManual());
    EXPECT_EQ(kStart, vek::CClockControl::NowMs());
    EXPECT_EQ(kStart, TickClock());
    EXPECT_EQ(kEpoch, vek::CClockControl::NowEpoch());
    EXPECT_EQ(kEpoch, vek::CTimeUtil::GetCurrentTime());

    // 999 ms do not fill a second, so the wall clock stays; 1 ms more makes 1000 and moves it by
    // one.
    clock.Advance(999);
    EXPECT_EQ(kStart + 999, TickClock());
    EXPECT_EQ(kEpoch, vek::CTimeUtil::GetCurrentTime());
    clock.Advance(1);
    EXPECT_EQ(kEpoch + 1, vek::CTimeUtil::GetCurrentTime());
    clock.Advance(-5);  // time never runs back
    EXPECT_EQ(kStart + 1000, TickClock());
    // One day on top of the 1000 ms so far: 86401 seconds.
    clock.Advance(86400000);
    EXPECT_EQ(kEpoch + 86401, vek::CClockControl::NowEpoch());
  }
  EXPECT_FALSE(vek::CClockControl::IsManual());
  // Two separate readings may fall on either side of a second, hence the tolerance.
  EXPECT_LE(labs(time(nullptr) - vek::CTimeUtil::GetCurrentTime()), 2);
  long nBefore = TickClock();
  EXPECT_LE(nBefore, TickClock());
}

TEST(ClockControlTest, ManualClockRestartsAtEachUse) {
  {
    CManualClockScope clock(kEpoch);
    clock.Advance(5000);
  }
  // Opened after the first scope has closed; none of its 5000 ms may carry over.
  CManualClockScope clock(kEpoch + 100);
  EXPECT_EQ(kStart, TickClock());
  EXPECT_EQ(kEpoch + 100, vek::CTimeUtil::GetCurrentTime());
}

// Months count from 1, unlike in struct tm.
struct stDateCase {
  time_t tTime;
  int nYear;
  int nMonth;
  int nDay;
};

TEST(TimeUtilTest, GivesLocalCalendarDate) {
  // Test binaries run with TZ=UTC.
  const stDateCase cases[] = {
      {0, 1970, 1, 1},          {kEpoch, 2023, 11, 14},
      {951782400, 2000, 2, 29}, {1735689599, 2024, 12, 31},
      {1735689600, 2025, 1, 1},
  };
  for (const stDateCase& c : cases) {
    SCOPED_TRACE(c.tTime);
    vek::CTimeUtil date(c.tTime);
    EXPECT_EQ(c.nYear, date.GetYear());
    EXPECT_EQ(c.nMonth, date.GetMonth());
    EXPECT_EQ(c.nDay, date.GetDayOfMonth());
  }
}

}  // namespace
