/*
 * Runs the process-wide logger through its formatting, escaping and level filter and compares what
 * comes out. Two tests read the lines back from a capture object, and the last installs none, so
 * its lines go to the default sink on stderr. All of them use the one instance from GetInstance,
 * and only the first sets a maximum level here. Logged ties formatting to checking: it logs one
 * line and at once returns the newest captured text, so each call must be read before the next is
 * made.
 */
#include "vek/LogMessage.h"

#include <stdio.h>
#include <unistd.h>

#include <climits>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"

namespace {

// What the sink got for one line logged with the format and arguments.
template <typename... Args>
std::string Logged(vek::CLogMessage* pLog, CHostCapture& capture, const char* pszFormat,
                   Args... args) {
  // ERROR lies within the WARN maximum, so the line is delivered. Were it dropped, back() would
  // return an older line, or be undefined with nothing captured yet.
  pLog->log(vek::VEK_LOG_ERROR, "f", 1, pszFormat, args...);
  return capture.Logs().back().strText;
}

TEST(LogMessageTest, SinkGetsFormattedLinesUpToMaxLevel) {
  CHostCapture capture;
  vek::CLogMessage* pLog = vek::CLogMessage::GetInstance();
  // A higher number means more detail: ERROR is 2 and WARN is 3, so both pass, while INFO and
  // DEBUG are dropped.
  pLog->SetMaxLevel(vek::VEK_LOG_WARN);
  pLog->log(vek::VEK_LOG_ERROR, "EventCheck/SysLoginLog", 12, "build reg obj fail:%d", 3);
  pLog->log(vek::VEK_LOG_WARN, "CrackProtocolSender", 7, "%s,%s", "1000", "0");
  pLog->log(vek::VEK_LOG_INFO, "EventCheck/SysLoginLog", 13, "dropped %d", 1);
  pLog->WriteLogMessage("Read Crack Cfg Fail", vek::VEK_LOG_ERROR);
  pLog->WriteLogMessage("dropped too", vek::VEK_LOG_DEBUG);

  std::vector<CHostCapture::stLogLine> vecLogs = capture.Logs();
  // Five calls leave three lines, so index 2 is the WriteLogMessage text, which carries no file
  // name.
  ASSERT_EQ(3u, vecLogs.size());
  EXPECT_EQ(2, vecLogs[0].nLevel);
  EXPECT_EQ("EventCheck/SysLoginLog", vecLogs[0].strFile);
  EXPECT_EQ("build reg obj fail:3", vecLogs[0].strText);
  EXPECT_EQ(3, vecLogs[1].nLevel);
  EXPECT_EQ("1000,0", vecLogs[1].strText);
  EXPECT_EQ("", vecLogs[2].strFile);
  EXPECT_EQ("Read Crack Cfg Fail", vecLogs[2].strText);
  // Long enough to show that the text is not cut at a small fixed buffer size.
  std::string strLong(3000, 'z');
  pLog->log(vek::VEK_LOG_ERROR, "f", 1, "%s", strLong.c_str());
  EXPECT_EQ(strLong, capture.Logs().back().strText);
  // Each conversion as the C library writes it.
  struct stFormatCase {
    std::string strExpected;
    std::string strText;
  };
  const char* volatile pszNull = nullptr;  // a null the compiler cannot see
  // Braced initializers are evaluated in order, so each Logged call reads its own line. In the
  // last case %hhd narrows 255 to -1, and %*s takes 5 as its width and pads "ab" with three
  // spaces.
  const stFormatCase cases[] = {
      {"a 7 -7 2147483647 -2147483648",
       Logged(pLog, capture, "a %d %d %d %d", 7, -7, INT_MAX, INT_MIN)},
      {"9223372036854775807 -1 4294967295 18446744073709551615 x%y",
       Logged(pLog, capture, "%ld %ld %u %lu %c%%%s", LONG_MAX, -1L, UINT_MAX, ULONG_MAX, 'x',
              "y")},
      {"1 [  7] 0x1f 2.50 (null) ab",
       Logged(pLog, capture, "%d [%3d] %#x %.2f %s %.2s", 1, 7, 31, 2.5, pszNull, "abc")},
      {"3 -9 -1 ff  2.5 x:   ab|1e+03 100%",
       Logged(pLog, capture, "%zu %lld %hhd %lx %4.1f %c:%*s|%.0e %ld%%", static_cast<size_t>(3),
              -9LL, 255, 255L, 2.5, 'x', 5, "ab", 1000.0, 100L)},
  };
  for (const stFormatCase& c : cases) EXPECT_EQ(c.strExpected, c.strText);
  // A short line after it is itself alone, its file too.
  pLog->log(vek::VEK_LOG_ERROR, "g", 2, "n=%d", 1);
  // An empty message is still delivered, which puts "n=1" second from the end.
  pLog->WriteLogMessage("", vek::VEK_LOG_ERROR);
  vecLogs = capture.Logs();
  EXPECT_EQ("n=1", vecLogs[vecLogs.size() - 2].strText);
  EXPECT_EQ("g", vecLogs[vecLogs.size() - 2].strFile);
  EXPECT_EQ("", vecLogs.back().strText);
  EXPECT_EQ("", vecLogs.back().strFile);
}

struct stEscapeCase {
  const char* pszWhat;
  std::string strArg;
  std::string strShown;
};

// What an argument brings is shown byte for byte but can act on no terminal:
// control bytes and bytes that are no UTF-8 become \xHH, a backslash \\, and
// valid UTF-8 stays as it is. The format's own text is left alone.
TEST(LogMessageTest, ArgumentTextIsEscaped) {
  CHostCapture capture;
  vek::CLogMessage* pLog = vek::CLogMessage::GetInstance();
  // A \x escape swallows every hex digit after it, hence the split literals such as "\x9b" "31m".
  // C2 9B is well-formed but encodes the control U+009B, so it is escaped, while C2 A0 stays. ED
  // A0 80 would decode to U+D800 and F4 90 80 80 to U+110000, neither valid in UTF-8.
  const stEscapeCase cases[] = {
      {"plain", "root", "root"},
      {"terminal escape", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"line breaks and tab", "a\rb\nc\td", "a\\x0db\\x0ac\\x09d"},
      {"delete and a low control", "x\x7fy\x01", "x\\x7fy\\x01"},
      {"backslash, and what looks like an escape", "a\\b \\x1b", "a\\\\b \\\\x1b"},
      {"valid UTF-8", "m\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "m\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"C1 control CSI",
       "\xc2\x9b"
       "31m",
       "\\xc2\\x9b"
       "31m"},
      {"stray continuation",
       "a\x80"
       "b",
       "a\\x80b"},
      {"lead byte without continuation", "bad\xc3(", "bad\\xc3("},
      {"overlong", "\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"cut at the end", "end\xe2\x82", "end\\xe2\\x82"},
      {"never UTF-8", "\xfe\xff", "\\xfe\\xff"},
  };
  for (const stEscapeCase& c : cases) {
    SCOPED_TRACE(c.pszWhat);
    EXPECT_EQ("user " + c.strShown + ".", Logged(pLog, capture, "user %s.", c.strArg.c_str()));
    // The same through the conversions the C library formats.
    EXPECT_EQ("[" + c.strShown + "]", Logged(pLog, capture, "[%.*s]", 64, c.strArg.c_str()));
    // No format is involved here, so the whole message is escaped like an argument.
    pLog->WriteLogMessage("plain " + c.strArg, vek::VEK_LOG_ERROR);
    EXPECT_EQ("plain " + c.strShown, capture.Logs().back().strText);
  }
  // The tab belongs to the format and stays raw, while the carriage return arrives through %c and
  // is escaped.
  EXPECT_EQ("tab\there \\x1b 7 \\x0d",
            Logged(pLog, capture, "tab\there %s %d %c", "\x1b", 7, '\r'));
  // A precision that cuts a character in two leaves its first byte shown.
  EXPECT_EQ("\\x1b[3|\xc3\xa9 |\\xc3",
            Logged(pLog, capture, "%.3s|%-3s|%.1s", "\x1b[31m", "\xc3\xa9", "\xc3\xa9"));
}

TEST(LogMessageTest, DefaultSinkWritesStampedLinesToStderr) {
  CTempRoot root;
  CManualClockScope clock(1700000000);  // 2023-11-14 22:13:20 UTC
  // 1234 milliseconds carry one second over, from 22:13:20 to 22:13:21.234.
  clock.Advance(1234);
  std::string strPath = root.RealPath("/stderr.txt");
  fflush(stderr);
  // Keeps the original stderr open, since freopen closes the stream's descriptor.
  int nSaved = dup(2);
  ASSERT_NE(nullptr, freopen(strPath.c_str(), "w", stderr));
  vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_WARN, "src/x.cpp", 42, "n=%d", 7);
  vek::CLogMessage::GetInstance()->WriteLogMessage("plain", vek::VEK_LOG_ERROR);
  vek::CLogMessage::GetInstance()->WriteLogMessage("too detailed", vek::VEK_LOG_DEBUG);
  // Must come before dup2, or text still buffered would go to the restored stderr instead of the
  // file.
  fflush(stderr);
  dup2(nSaved, 2);
  close(nSaved);
  EXPECT_EQ(
      "2023-11-14 22:13:21.234 L3 src/x.cpp:42 n=7\n"
      "2023-11-14 22:13:21.234 L2 plain\n",
      root.ReadFile("/stderr.txt"));
}

}  // namespace
