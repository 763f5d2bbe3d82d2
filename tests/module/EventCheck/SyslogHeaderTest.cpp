/*
 * Checks how a syslog line is split into host, program, pid and message, and how its time is
 * turned into a classic "Mar  5 10:01:02" stamp. ParseSyslogHeader fills an stSyslogHeader with
 * offsets into the line, Part cuts the text out again for comparison, and GetClassicStamp builds
 * the stamp from the same line and header. ParseTagBefore is tested alone on a given colon. Stamps
 * with a zone come out in local time, so the expected values depend on the process's TZ: UTC in
 * the big table, and two hours east of it where CTimeZoneScope is in force.
 */
#include "EventCheck/SyslogHeader.h"

#include <stdlib.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// A line and what must be read from it. A row with kUnknown expects no parts, yet may still expect
// a stamp, because the stamp can be valid when the text after it is not.
struct stHeaderCase {
  const char* pszLine;
  stSyslogHeader::Layout eLayout;
  const char* pszHost;     // "" none
  const char* pszProgram;  // "" none
  const char* pszPid;      // "" none
  const char* pszMessage;  // the text from the message start on
  const char* pszStamp;    // the classic stamp, "" none
};

// Cuts the range from nBegin up to but not including nEnd. A negative nBegin marks a part that was
// not found and gives "", so an absent part and an empty one look alike here.
std::string Part(const std::string& strLine, int nBegin, int nEnd) {
  return nBegin < 0 ? "" : strLine.substr(nBegin, nEnd - nBegin);
}

// The header parts of lines whose messages the line corpus does not need to
// show: edge cases of the stamps, the hosts, the tags and rfc5424's fields.
TEST(SyslogHeaderTest, ReadsTheParts) {
  const stSyslogHeader::Layout kClassic = stSyslogHeader::kClassic;
  const stSyslogHeader::Layout kRfc3339 = stSyslogHeader::kRfc3339;
  const stSyslogHeader::Layout kRfc5424 = stSyslogHeader::kRfc5424;
  const stSyslogHeader::Layout kUnknown = stSyslogHeader::kUnknown;
  // Zoned times are converted to UTC here: 10:01:02-00:30 becomes 10:31:02, and the leap second
  // 23:59:60.5 on 31 December becomes 00:00:00 on 1 January, its fraction dropped. The calendar is
  // checked too: 29 February passes in 2024 and fails in 2025. In the rfc5424 rows "-" stands for
  // an absent field, a "]" inside quotes does not end the structured data, and a byte order mark
  // before the message is not part of it.
  const stHeaderCase cases[] = {
      {"Mar  5 10:01:02 web1 sshd[812]: m", kClassic, "web1", "sshd", "812", "m",
       "Mar  5 10:01:02"},
      {"mar 15 10:01:02 web1 sshd: m", kClassic, "web1", "sshd", "", "m", "mar 15 10:01:02"},
      {"Mar 5 10:01:02 web1 su[9]:m", kClassic, "web1", "su", "9", "m", "Mar 5 10:01:02"},
      {"Mar  5 10:01:02 web1 sshd[812]:", kClassic, "web1", "sshd", "812", "", "Mar  5 10:01:02"},
      {"Mar  5 10:01:02 web1 local7.warn sshd[812]: m", kClassic, "web1", "sshd", "812", "m",
       "Mar  5 10:01:02"},
      {"  Mar  5 10:01:02 web1 sshd[812]: m", kClassic, "web1", "sshd", "812", "m",
       "Mar  5 10:01:02"},
      {"Mar  5 10:01:02  fe80::1%eth0  sshd[812]: m", kClassic, "fe80::1%eth0", "sshd", "812", "m",
       "Mar  5 10:01:02"},
      // Without a host the tag follows the stamp.
      {"Mar  5 10:01:02 sshd[812]: m", kClassic, "", "sshd", "812", "m", "Mar  5 10:01:02"},
      {"Mar  5 10:01:02 sshd: m", kClassic, "", "sshd", "", "m", "Mar  5 10:01:02"},
      // A tag needs its colon; a host with colons is no tag.
      {"Mar  5 10:01:02 web1 sshd[812] m", kUnknown, "", "", "", "", "Mar  5 10:01:02"},
      {"Mar  5 10:01:02 fe80::1 m", kUnknown, "", "", "", "", "Mar  5 10:01:02"},
      {"Mar  5 10:01:02 web1 sshd[]: m", kUnknown, "", "", "", "", "Mar  5 10:01:02"},
      {"Mar  5 1:01:02 web1 sshd[812]: m", kUnknown, "", "", "", "", ""},
      {"Mar   5 10:01:02 web1 sshd[812]: m", kUnknown, "", "", "", "", ""},
      {"2024-02-29T10:01:02Z web1 sshd[812]: m", kRfc3339, "web1", "sshd", "812", "m",
       "Feb 29 10:01:02"},
      {"2025-12-31t23:59:60.5+00:00 web1 sshd[812]: m", kRfc3339, "web1", "sshd", "812", "m",
       "Jan  1 00:00:00"},
      {"2025-03-05T10:01:02-00:30 web1 sshd[812]: m", kRfc3339, "web1", "sshd", "812", "m",
       "Mar  5 10:31:02"},
      {"2025-03-05T10:01:02Z sshd[812]: m", kRfc3339, "", "sshd", "812", "m", "Mar  5 10:01:02"},
      {"2025-02-29T10:01:02Z web1 sshd[812]: m", kUnknown, "", "", "", "", ""},
      {"2025-03-05T24:00:00Z web1 sshd[812]: m", kUnknown, "", "", "", "", ""},
      {"2025-03-05T10:01:02+24:00 web1 sshd[812]: m", kUnknown, "", "", "", "", ""},
      {"2025-03-05 10:01:02 web1 sshd[812]: m", kUnknown, "", "", "", "", ""},
      {"<13>2025-03-05T10:01:02Z web1 sshd[812]: m", kRfc3339, "web1", "sshd", "812", "m",
       "Mar  5 10:01:02"},
      {"<1234>Mar  5 10:01:02 web1 sshd[812]: m", kUnknown, "", "", "", "", ""},
      {"<38>1 2025-03-05T10:01:02Z web1 sshd 812 ID47 - m", kRfc5424, "web1", "sshd", "812", "m",
       "Mar  5 10:01:02"},
      {"<38>1 2025-03-05T10:01:02Z web1 sshd 812 - -", kRfc5424, "web1", "sshd", "812", "",
       "Mar  5 10:01:02"},
      {"<38>1 2025-03-05T10:01:02Z web1 - - - - \xEF\xBB\xBFm", kRfc5424, "web1", "", "", "m",
       "Mar  5 10:01:02"},
      {"<38>1 2025-03-05T10:01:02Z - sshd 812 - - m", kRfc5424, "", "sshd", "812", "m",
       "Mar  5 10:01:02"},
      {"<38>1 2025-03-05T10:01:02Z web1 sshd 812 - [a b=\"]\"][c d=\"\\\\\"] m", kRfc5424, "web1",
       "sshd", "812", "m", "Mar  5 10:01:02"},
      {"<38>1 2025-03-05T10:01:02Z web1 sshd 812 - [a b=\"] m", kUnknown, "", "", "", "",
       "Mar  5 10:01:02"},
      {"<38>1 2025-03-05T10:01:02Z web1 sshd 812 - x m", kUnknown, "", "", "", "",
       "Mar  5 10:01:02"},
      {"<38>1 2025-03-05T10:01:02Z web1  sshd 812 - - m", kUnknown, "", "", "", "",
       "Mar  5 10:01:02"},
      {"<38>1 Mar  5 10:01:02 web1 sshd 812 - - m", kUnknown, "", "", "", "", ""},
      {"sshd[812]: m", kUnknown, "", "", "", "", ""},
      {"", kUnknown, "", "", "", "", ""},
  };
  for (const stHeaderCase& c : cases) {
    SCOPED_TRACE(c.pszLine);
    // The offsets in the header refer to this string, so the same one must be used for parsing and
    // for cutting out the parts.
    const std::string strLine = c.pszLine;
    // A new header for each row, so that no offset of an earlier line can pass for a result of
    // this one.
    stSyslogHeader header;
    ParseSyslogHeader(strLine, header);
    EXPECT_EQ(c.eLayout, header.eLayout);
    EXPECT_EQ(c.pszHost, Part(strLine, header.nHostBegin, header.nHostEnd));
    EXPECT_EQ(c.pszProgram, Part(strLine, header.nProgramBegin, header.nProgramEnd));
    EXPECT_EQ(c.pszPid, Part(strLine, header.nPidBegin, header.nPidEnd));
    // The message has a start but no end, as it runs to the end of the line. For "sshd[812]:" the
    // start may equal the line's length, where substr still returns "" and does not throw. The
    // sign is tested before the cast, since -1 would become a huge size_t.
    EXPECT_EQ(c.pszMessage,
              header.nMessage < 0 ? "" : strLine.substr(static_cast<size_t>(header.nMessage)));
    std::string strStamp;
    // The result must be true exactly when a stamp is expected, whatever the layout.
    EXPECT_EQ(*c.pszStamp != '\0', GetClassicStamp(strLine, header, strStamp));
    EXPECT_EQ(c.pszStamp, strStamp);
  }
}

TEST(SyslogHeaderTest, TagBeforeTheFirstColon) {
  const std::string strLine = "x web1 sshd-session[77]: a: b";
  stSyslogHeader header;
  // The ": " is found at index 23. Reading back from there gives the pid at 20 to 21 and the
  // program from 7 to 18, and web1 before the blank is left out. The later ": " after "a" plays no
  // part.
  ASSERT_TRUE(ParseTagBefore(strLine, static_cast<int>(strLine.find(": ")), header));
  EXPECT_EQ("sshd-session", Part(strLine, header.nProgramBegin, header.nProgramEnd));
  EXPECT_EQ("77", Part(strLine, header.nPidBegin, header.nPidEnd));
  // The tag must end at the colon.
  const std::string strOther = "x a:b: m";
  stSyslogHeader untouched;
  // The colon handed over is at index 5, since the one at 3 is not followed by a blank. The word
  // before it, "a:b", has a colon of its own and so is no tag.
  EXPECT_FALSE(ParseTagBefore(strOther, static_cast<int>(strOther.find(": ")), untouched));
  // A refused tag leaves the header's start offset at its initial -1.
  EXPECT_EQ(-1, untouched.nProgramBegin);
}

// Sets the process's time zone while it lives; the tests run in UTC.
class CTimeZoneScope {
 public:
  explicit CTimeZoneScope(const char* pszZone) {
    // The 1 overwrites a TZ that is already set. tzset then makes the C library take up the new
    // value.
    setenv("TZ", pszZone, 1);
    tzset();
  }
  // Goes back to UTC and not to the value found on entry, so an inner scope would end the zone of
  // an outer one.
  ~CTimeZoneScope() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // A copy would reset the zone at its own end while the first object still lives.
  CTimeZoneScope(const CTimeZoneScope&) = delete;
  CTimeZoneScope& operator=(const CTimeZoneScope&) = delete;
};

// A stamp with a zone is written in local time; a classic stamp, which has
// none, and a stamp without a zone stay as written.
TEST(SyslogHeaderTest, ZonedStampsAreWrittenInLocalTime) {
  // POSIX counts the offset westward, hence the minus for a zone in the east. The object needs a
  // name: a temporary would be destroyed at the end of this statement, and the rows would run in
  // UTC.
  CTimeZoneScope zone("XYZ-2");  // two hours east of UTC, no daylight saving
  // 23:30:00 UTC plus two hours is 01:30:00 on the next day, so the date has to move along with
  // the time. A stamp already at +02:00 keeps its digits.
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-05T10:01:02Z h p: m", "Mar  5 12:01:02"},
      {"2025-03-05T23:30:00.1+00:00 h p: m", "Mar  6 01:30:00"},
      {"2025-03-05T10:01:02+02:00 h p: m", "Mar  5 10:01:02"},
      {"2025-03-05T10:01:02 h p: m", "Mar  5 10:01:02"},
      {"Mar  5 10:01:02 h p: m", "Mar  5 10:01:02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    stSyslogHeader header;
    ParseSyslogHeader(c.first, header);
    std::string strStamp;
    ASSERT_TRUE(GetClassicStamp(c.first, header, strStamp));
    EXPECT_EQ(c.second, strStamp);
  }
  stSyslogHeader header;
  ParseSyslogHeader("2025-03-05T10:01:02+01:00 h p: m", header);
  EXPECT_EQ(stSyslogHeader::kZonedStamp, header.eStamp);
  // 10:01:02+01:00 is 09:01:02 UTC, and this is that moment in seconds since 1970. The zone set
  // above does not enter into it; it matters only when the stamp is written out.
  EXPECT_EQ(1741165262, header.tInstant);
}

}  // namespace
