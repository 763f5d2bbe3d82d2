#include "sinks/HostOutput.h"

#include <stdlib.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "vek/ClockControl.h"
#include "vek/HostHarness.h"
#include "support/TempRoot.h"

namespace {

struct stHostCase {
  const char* pszBody;
  const char* pszHost;  // the literal found, or null
};

// The host of origin is taken from the body only when it is the body's last
// member and a string; the value stays as the module escaped it.
TEST(HostOutputTest, FindsTheHostThatEndsTheBody) {
  const stHostCase cases[] = {
      {R"({"warn_type":"SSHCRACK","host":"web1"})", R"("web1")"},
      {R"({"host":"web1"})", R"("web1")"},
      {R"({"user":"a","host":"we\"b\\"})", R"("we\"b\\")"},
      {R"({"user":"a","host":""})", R"("")"},
      {R"({"host":"web1","user":"a"})", nullptr},
      {R"({"user":"x\",\"host\":\"evil"})", nullptr},
      {R"({"ghost":"web1"})", nullptr},
      {R"({"host":7})", nullptr},
      {R"({})", nullptr},
      {R"("host":"web1"})", nullptr},
  };
  for (const stHostCase& c : cases) {
    SCOPED_TRACE(c.pszBody);
    std::string strBody = c.pszBody;
    size_t nStart = 0;
    size_t nLength = 0;
    bool bFound = CHostOutput::FindBodyHost(strBody, nStart, nLength);
    ASSERT_EQ(c.pszHost != nullptr, bFound);
    if (bFound) {
      EXPECT_EQ(c.pszHost, strBody.substr(nStart, nLength));
    }
  }
}

struct stZoneCase {
  const char* pszZone;
  const char* pszTime;
};

// RFC 3339 local time with the zone's offset, whole and half hours, on
// both sides of UTC.
TEST(HostOutputTest, TimeIsLocalWithItsOffset) {
  const stZoneCase cases[] = {
      {"UTC0", "2025-03-05T10:01:02+00:00"},
      {"EST5", "2025-03-05T05:01:02-05:00"},
      {"IST-5:30", "2025-03-05T15:31:02+05:30"},
  };
  for (const stZoneCase& c : cases) {
    SCOPED_TRACE(c.pszZone);
    setenv("TZ", c.pszZone, 1);
    tzset();
    EXPECT_EQ(c.pszTime, CHostOutput::Rfc3339(1741168862));
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

// Every line gets "time" (the host clock's, here the manual one) and
// "host" after the module's keys; the body stays as it was written.
TEST(HostOutputTest, LinesGetTheirTimeAndHost) {
  CTempRoot dir;
  vek::CHostHarness harness;
  harness.UseManualClock(1741168862);
  CHostOutput output;
  std::string strError;
  ASSERT_TRUE(output.Open(dir.RealPath("/out.jsonl"), strError)) << strError;
  output.SetHostName("web\"1");
  output.OnNotice("sys_login_config_error", 0);
  vek::CClockControl::Advance(1500);
  output.OnMessage("T_MSG_WARN", R"({"warn_type":"SSHCRACK","warn_count":1})");
  output.OnMessage("T_MSG_WARN", R"({"warn_type":"SSHCRACK","host":"collected"})");
  output.Flush();
  EXPECT_EQ(
      "{\"notice\":\"sys_login_config_error\",\"code\":0,\"time\":\"2025-03-05T10:01:02+00:00\","
      "\"host\":\"web\\\"1\"}\n"
      "{\"type\":\"T_MSG_WARN\",\"body\":{\"warn_type\":\"SSHCRACK\",\"warn_count\":1},\"time\":"
      "\"2025-03-05T10:01:03+00:00\",\"host\":\"web\\\"1\"}\n"
      "{\"type\":\"T_MSG_WARN\",\"body\":{\"warn_type\":\"SSHCRACK\",\"host\":\"collected\"},"
      "\"time\":\"2025-03-05T10:01:03+00:00\",\"host\":\"collected\"}\n",
      dir.ReadFile("/out.jsonl"));
}

}  // namespace
