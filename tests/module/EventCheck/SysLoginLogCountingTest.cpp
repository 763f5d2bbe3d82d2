/*
 * Feeds login attempts straight into the counting methods of the source and checks what comes out:
 * warning messages, login records and the source's own log lines, all gathered by one capture. The
 * fixture's helpers make one attempt each with fixed user, port and pid, so a test varies only
 * address, time and number. Crack warnings go out during the call, while merged records and the
 * warning of an ordinary login wait until a test runs the sender's OnReportTimer. The capture
 * keeps growing, so a test clears it before looking at a single step. Ages and expiry depend on
 * the manual clock, not on real time.
 */
#include "EventCheck/SysLoginLog.h"

#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "support/UtcTime.h"
#include "CrackProtocolSender.h"

namespace {

// Message names that select from the capture: warnings under this one, login records under the
// next.
const char kWarn[] = "T_MSG_WARN";
const char kLoginInfo[] = "T_MSG_LOGIN_INFO";
const char kStamp[] = "Mar  5 10:01:02";
// Ends in one blank, yet the expected log lines show two before the address: the source puts one
// more between prefix and address.
const char kCrackPrefix[] = "SSH_CRACK or SSH_CRACK3 From: ip -> ";
const char kRepeatPrefix[] = "SSH_CRACK_REPEAT From: ip -> ";

// The same moment as kStamp, which has no year, so an attempt with the default stamp is 0 seconds
// old. The 12-hour limits in the stale-line test are worked out from this value; change both
// together.
const time_t kNow = UtcEpoch(2025, 3, 5, 10, 1, 2);

// Builds the whole JSON text, which is compared character for character, so member order counts.
// The event time is fixed to kStamp, so only attempts with the default stamp can be matched.
// Failed and invalid attempts are expected with warn_pid "N/A", although the helpers hand over a
// pid; a login shows its own.
std::string WarnBody(const std::string& strKind, int nCount, const std::string& strIp,
                     const std::string& strUser, const std::string& strPid) {
  return "{\"warn_type\":\"" + strKind + "\",\"warn_count\":" + std::to_string(nCount) +
         ",\"warn_ip\":\"" + strIp + "\",\"warn_user\":\"" + strUser +
         "\",\"warn_port\":\"22\",\"warn_level\":1,\"warn_pid\":\"" + strPid +
         "\",\"event_time\":\"" + kStamp + "\"}";
}

// A source with compiled validators and the ports of a host without
// sshd_config (22), the reporting singleton, and the wall clock at kNow.
class SysLoginLogCountingTest : public ::testing::Test {
 protected:
  SysLoginLogCountingTest() : m_clock(kNow) {}

  void SetUp() override {
    // The sender is a process-wide singleton, so each test gets a new one here and TearDown
    // removes it; otherwise records still waiting for the timer would leak into the next test.
    CSingleton<CCrackProtocolSender>::NewInstance();
    ASSERT_TRUE(m_log.InitRegPtrs());
    m_log.CheckPort();
    // Comes last so that anything logged while setting up is not taken for a result of the test.
    m_capture.Clear();
  }
  void TearDown() override { CSingleton<CCrackProtocolSender>::RemoveInstance(); }

  CCrackProtocolSender* Sender() { return CSingleton<CCrackProtocolSender>::GetInstance(); }

  // One failed password for root. The repeat argument of 0 marks a plain line and still counts as
  // one attempt.
  void Fail(const std::string& strIp, const std::string& strTime = kStamp) {
    m_log.OnLoginFailed(strIp, "root", kCrackPrefix, "1", strTime, 0, "", "812");
  }
  // User and pid differ from those in Fail, so a result that came by the wrong path shows in the
  // compared text.
  void Invalid(const std::string& strIp, const std::string& strUser = "bob",
               const std::string& strTime = kStamp) {
    m_log.OnLoginInvalid(strIp, strUser, "1", strTime, "", "813");
  }
  // The only helper that gives a client port; it appears in the login record as sport and
  // src_port, where failures show "N/A".
  void Succeed(const std::string& strIp, const std::string& strTime = kStamp) {
    m_log.OnLoginSuccess(strIp, "50514", "alice", "1", strTime, "4242", "");
  }

  std::vector<std::string> Warns() { return m_capture.Bodies(kWarn); }
  // The texts of the level-4 lines of the source.
  std::vector<std::string> SourceLines() {
    // Returns everything since the last Clear, as Warns does. A line of another level fails the
    // test but is still collected.
    std::vector<std::string> vecLines;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      // Other files log during these calls too: the stale-line test finds nine expiry lines in the
      // capture and still expects this list to be empty.
      if (line.strFile != "EventCheck/SysLoginLog") continue;
      EXPECT_EQ(4, line.nLevel) << line.strText;
      vecLines.push_back(line.strText);
    }
    return vecLines;
  }

  // Members are built in this order and destroyed in reverse, so clock, root and capture are in
  // place before the source is constructed and outlast it.
  CManualClockScope m_clock;
  CTempRoot m_root;
  CHostCapture m_capture;
  CSysLoginLog m_log;
};

TEST_F(SysLoginLogCountingTest, FailedLoginsWarnAtFixedCounts) {
  std::vector<int> vecWarnedAt;
  std::vector<std::string> vecLinesAt;
  for (int nAttempt = 1; nAttempt <= 1000; ++nAttempt) {
    Fail("192.0.2.7");
    std::vector<std::string> vecWarns = Warns();
    // Without a warning the capture is left alone, so the lines of the quiet attempts stay in it.
    // The single line expected at attempt 6 therefore also shows that attempts 2 to 5 logged
    // nothing.
    if (vecWarns.empty()) continue;
    EXPECT_EQ(1u, vecWarns.size());
    EXPECT_EQ(WarnBody("SSHCRACK", nAttempt, "192.0.2.7", "root", "N/A"), vecWarns[0]);
    vecWarnedAt.push_back(nAttempt);
    std::vector<std::string> vecLines = SourceLines();
    EXPECT_EQ(1u, vecLines.size());
    if (!vecLines.empty()) vecLinesAt.push_back(vecLines[0]);
    m_capture.Clear();
  }
  EXPECT_EQ((std::vector<int>{1, 6, 12, 100, 500, 1000}), vecWarnedAt);
  ASSERT_EQ(6u, vecLinesAt.size());
  EXPECT_EQ("SSH_CRACK or SSH_CRACK3 From: ip ->  192.0.2.7 name -> root count:6", vecLinesAt[1]);

  // The raw events of all the attempts merge into one record.
  Sender()->OnReportTimer();
  // The last Clear was at attempt 1000, before the timer ran. One record with count 1000 shows
  // that no part of the total had been sent earlier.
  EXPECT_EQ(
      std::vector<std::string>{
          "{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":1000,\"ip\":\"192.0.2.7\","
          "\"user\":\"root\",\"port\":\"22\",\"sport\":\"N/A\",\"src_port\":\"N/A\","
          "\"port_list\":\"22\",\"success\":\"0\",\"invalid_user\":\"0\",\"pid\":\"812\","
          "\"event_time\":\"Mar  5 10:01:02\",\"fingerprint\":\"N/A\"}"},
      m_capture.Bodies(kLoginInfo));
}

// Asking for the report count is itself what counts an attempt, while asking for a crack only
// reads. Attempt 6 gives true with count 6 but is no crack yet; attempt 7 gives false with count
// 7, and from then on a login is a crack.
TEST_F(SysLoginLogCountingTest, CountsAreOutParameters) {
  // No count is negative, so -1 shows that a false answer left the parameter unwritten.
  long nCount = -1;
  EXPECT_FALSE(m_log.IsSShCrackLogin("192.0.2.7", nCount));
  EXPECT_EQ(-1, nCount);
  for (int nAttempt = 1; nAttempt <= 7; ++nAttempt) {
    EXPECT_EQ(nAttempt == 1 || nAttempt == 6,
              m_log.IsOnCrackReportCount("192.0.2.7", "root", nCount));
    EXPECT_EQ(nAttempt, nCount);
    long nCrack = -1;
    EXPECT_EQ(nAttempt >= 7, m_log.IsSShCrackLogin("192.0.2.7", nCrack));
    EXPECT_EQ(nAttempt >= 7 ? 7 : -1, nCrack);
  }
}

TEST_F(SysLoginLogCountingTest, LoginAfterSevenFailuresIsACrackEveryTime) {
  for (int i = 0; i < 7; ++i) Fail("192.0.2.7");
  // The second login must give the same result as the first: a crack keeps the address's record
  // with its 7 failures instead of clearing it.
  for (int nLogin = 0; nLogin < 2; ++nLogin) {
    SCOPED_TRACE(nLogin);
    m_capture.Clear();
    Succeed("192.0.2.7");
    EXPECT_EQ((std::vector<std::string>{WarnBody("SSHCRACKOK", 7, "192.0.2.7", "alice", "4242"),
                                        WarnBody("SSHLOGIN", 1, "192.0.2.7", "alice", "4242")}),
              Warns());
    EXPECT_EQ(
        std::vector<std::string>{"login 0/3/key: alice from ip:192.0.2.7 SSHCRACKOK pid:4242"},
        SourceLines());
    // The login's record is there without the timer, and alone: the seven failures are still
    // waiting to be merged.
    EXPECT_EQ(
        std::vector<std::string>{
            "{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":1,\"ip\":\"192.0.2.7\","
            "\"user\":\"alice\",\"port\":\"22\",\"sport\":\"50514\",\"src_port\":\"50514\","
            "\"port_list\":\"22\",\"success\":\"1\",\"invalid_user\":\"0\",\"pid\":\"4242\","
            "\"event_time\":\"Mar  5 10:01:02\",\"fingerprint\":\"N/A\"}"},
        m_capture.Bodies(kLoginInfo));
  }
  // Counts addresses with a record, not attempts: seven failures of one address give 1.
  EXPECT_EQ(1u, m_log.GetFailedLoginCount());
}

// Six failures are one short of a crack, so the login counts as ordinary and removes the address's
// record. The next failure then warns with count 1; had the record stayed, it would be the seventh
// and silent.
TEST_F(SysLoginLogCountingTest, LoginAfterSixFailuresStartsCountingAgain) {
  for (int i = 0; i < 6; ++i) Fail("192.0.2.7");
  m_capture.Clear();
  Succeed("192.0.2.7");
  EXPECT_TRUE(Warns().empty());  // an ordinary login waits for the report
  EXPECT_EQ(0u, m_log.GetFailedLoginCount());
  Sender()->OnReportTimer();
  EXPECT_EQ(std::vector<std::string>{WarnBody("SSHLOGIN", 1, "192.0.2.7", "alice", "4242")},
            Warns());
  EXPECT_TRUE(SourceLines().empty());

  m_capture.Clear();
  Fail("192.0.2.7");
  EXPECT_EQ(std::vector<std::string>{WarnBody("SSHCRACK", 1, "192.0.2.7", "root", "N/A")}, Warns());
}

TEST_F(SysLoginLogCountingTest, InvalidUsersWarnAtTheFirstCountsOnly) {
  std::vector<int> vecWarnedAt;
  for (int nAttempt = 1; nAttempt <= 600; ++nAttempt) {
    Invalid("192.0.2.8");
    std::vector<std::string> vecWarns = Warns();
    if (vecWarns.empty()) continue;
    EXPECT_EQ(
        std::vector<std::string>{WarnBody("SSHINVALIDCRACK", nAttempt, "192.0.2.8", "bob", "N/A")},
        vecWarns);
    EXPECT_EQ(std::vector<std::string>{"invalid user: bob from ip: 192.0.2.8  count:" +
                                       std::to_string(nAttempt)},
              SourceLines());
    vecWarnedAt.push_back(nAttempt);
    m_capture.Clear();
  }
  // 600 attempts go past 500, where failed passwords warn again but invalid users do not.
  EXPECT_EQ((std::vector<int>{1, 6, 12, 100}), vecWarnedAt);
  EXPECT_EQ(0u, m_log.GetFailedLoginCount());

  // Invalid-user attempts are no failures of the address.
  Succeed("192.0.2.8");
  EXPECT_TRUE(Warns().empty());
  Sender()->OnReportTimer();
  EXPECT_EQ(std::vector<std::string>{WarnBody("SSHLOGIN", 1, "192.0.2.8", "alice", "4242")},
            Warns());
  // The ordinary login leaves the invalid-user record in place, whereas it would have removed a
  // failed one.
  EXPECT_EQ(1u, m_log.GetInvalidLoginCount());
  std::vector<std::string> vecRecords = m_capture.Bodies(kLoginInfo);
  ASSERT_EQ(2u, vecRecords.size());  // the login at once, then the merged attempts
  EXPECT_NE(std::string::npos, vecRecords[1].find("\"count\":600,"));
  EXPECT_NE(std::string::npos, vecRecords[1].find("\"invalid_user\":\"1\""));
}

// A repeated summary stands for its attempts: 4 counted failures and a
// summary of 9 pass the reporting counts 6 and 12, each warned about with its
// own count, and so do invalid-user attempts.
TEST_F(SysLoginLogCountingTest, RepeatedLineCountsEveryAttempt) {
  for (int i = 0; i < 4; ++i) Fail("192.0.2.7");
  for (int i = 0; i < 4; ++i) Invalid("192.0.2.8");
  m_capture.Clear();
  // The 9 stands for nine attempts, so the total goes from 4 to 13 in one call and passes both 6
  // and 12.
  m_log.OnLoginFailed("192.0.2.7", "root", kRepeatPrefix, "1", kStamp, 9, "", "812");
  // The call in Invalid passes no repeat count, so the summary goes to the pipeline directly,
  // filled with the same values.
  stLoginLine repeated;
  repeated.eKind = stLoginLine::kInvalid;
  repeated.strAddress = "192.0.2.8";
  repeated.strUser = "bob";
  repeated.strLoginType = "1";
  repeated.eventTime.strText = kStamp;
  repeated.strPid = "813";
  m_log.Pipeline().CountInvalid(repeated, 9);
  EXPECT_EQ((std::vector<std::string>{WarnBody("SSHCRACK", 6, "192.0.2.7", "root", "N/A"),
                                      WarnBody("SSHCRACK", 12, "192.0.2.7", "root", "N/A"),
                                      WarnBody("SSHINVALIDCRACK", 6, "192.0.2.8", "bob", "N/A"),
                                      WarnBody("SSHINVALIDCRACK", 12, "192.0.2.8", "bob", "N/A")}),
            Warns());
  // The failed summary first logs its own size, 9, and then one line for each reporting count it
  // passed. The invalid one has no such first line.
  EXPECT_EQ((std::vector<std::string>{
                "SSH_CRACK_REPEAT From: ip ->  192.0.2.7 name -> root count:9",
                "SSH_CRACK_REPEAT From: ip ->  192.0.2.7 name -> root count:6",
                "SSH_CRACK_REPEAT From: ip ->  192.0.2.7 name -> root count:12",
                "invalid user: bob from ip: 192.0.2.8  count:6",
                "invalid user: bob from ip: 192.0.2.8  count:12",
            }),
            SourceLines());
  long nCount = 0;
  EXPECT_TRUE(m_log.IsSShCrackLogin("192.0.2.7", nCount));
  EXPECT_EQ(13, nCount);
  // The login records count the attempts as the lines say.
  Sender()->OnReportTimer();
  std::vector<std::string> vecRecords = m_capture.Bodies(kLoginInfo);
  ASSERT_EQ(2u, vecRecords.size());
  EXPECT_NE(std::string::npos, vecRecords[0].find("\"count\":13,\"ip\":\"192.0.2.7\""));
  EXPECT_NE(std::string::npos, vecRecords[1].find("\"count\":13,\"ip\":\"192.0.2.8\""));

  // The next plain failure goes on from there.
  m_capture.Clear();
  Fail("192.0.2.7");
  // 14 is no reporting count; the next one is 100.
  EXPECT_TRUE(Warns().empty());
  EXPECT_TRUE(m_log.IsSShCrackLogin("192.0.2.7", nCount));
  EXPECT_EQ(14, nCount);
}

// The address must be a numeric one: a host name or an empty text is dropped on all three paths.
// Seven failures are used because they would turn the login into a crack if they counted. The
// timer runs before the checks so that a record held back would show.
TEST_F(SysLoginLogCountingTest, HostNamesAreDropped) {
  for (int i = 0; i < 7; ++i) Fail("gw.example.net");
  Invalid("gw.example.net");
  Succeed("gw.example.net");
  m_log.OnLoginFailed("", "root", kCrackPrefix, "1", kStamp, 0, "", "812");
  Sender()->OnReportTimer();
  EXPECT_TRUE(m_capture.Messages().empty());
  EXPECT_TRUE(SourceLines().empty());
  EXPECT_EQ(0u, m_log.GetFailedLoginCount());
  EXPECT_EQ(0u, m_log.GetInvalidLoginCount());
}

TEST_F(SysLoginLogCountingTest, StaleLinesAreNeitherCountedNorWarned) {
  // More than 12 hours before now.
  const char kOld[] = "Mar  4 22:01:01";
  // 22:01:01 is 43201 seconds before the clock's 10:01:02, one more than the 43200 allowed. The 7
  // failures, 1 invalid user and 1 login give the 9 expiry lines checked below.
  for (int i = 0; i < 7; ++i) Fail("192.0.2.7", kOld);
  Invalid("192.0.2.7", "bob", kOld);
  Succeed("192.0.2.7", kOld);
  Sender()->OnReportTimer();
  EXPECT_TRUE(m_capture.Messages().empty());
  EXPECT_TRUE(SourceLines().empty());
  EXPECT_EQ(9u, m_capture.CountLogs("check login event time expired:Mar  4 22:01:01"));
  EXPECT_EQ(0u, m_log.GetFailedLoginCount());
  EXPECT_EQ(0u, m_log.GetInvalidLoginCount());

  // Exactly 12 hours old is still fresh.
  Fail("192.0.2.7", "Mar  4 22:01:02");
  EXPECT_EQ(1u, m_log.GetFailedLoginCount());
  EXPECT_EQ(1u, Warns().size());
}

TEST_F(SysLoginLogCountingTest, CleaningForgetsQuietAddresses) {
  Fail("192.0.2.7");
  Invalid("192.0.2.8");
  // The clock advances in milliseconds, so this is 100 seconds. A record is dropped once it is
  // more than 21600 seconds old, not at exactly that age.
  m_clock.Advance(100 * 1000);
  Fail("192.0.2.7");     // the failed record now dates from this failure
  Invalid("192.0.2.8");  // the invalid record keeps the time of its first attempt

  m_clock.Advance(21500 * 1000);  // 21600 s after the first attempts
  m_log.CleanRecordCache();
  EXPECT_EQ(1u, m_log.GetFailedLoginCount());
  EXPECT_EQ(1u, m_log.GetInvalidLoginCount());

  m_clock.Advance(1000);  // 21601 s
  m_log.CleanRecordCache();
  EXPECT_EQ(1u, m_log.GetFailedLoginCount());
  EXPECT_EQ(0u, m_log.GetInvalidLoginCount());

  m_clock.Advance(99 * 1000);  // 21600 s after the last failure
  m_log.CleanRecordCache();
  EXPECT_EQ(1u, m_log.GetFailedLoginCount());
  m_clock.Advance(1000);
  m_log.CleanRecordCache();
  EXPECT_EQ(0u, m_log.GetFailedLoginCount());

  // Both addresses count from 1 again.
  m_capture.Clear();
  // The clock is now 21701 seconds past kStamp, still within 12 hours, so the default stamp is
  // accepted.
  Fail("192.0.2.7");
  Invalid("192.0.2.8");
  EXPECT_EQ((std::vector<std::string>{WarnBody("SSHCRACK", 1, "192.0.2.7", "root", "N/A"),
                                      WarnBody("SSHINVALIDCRACK", 1, "192.0.2.8", "bob", "N/A")}),
            Warns());
}

TEST_F(SysLoginLogCountingTest, AddressesAreCountedApart) {
  // The last two are spellings of one IPv6 address and are still counted apart, because the text
  // is the key. Merged, they would reach 12 after six rounds and warn there as well.
  const char* const kAddresses[] = {"10.0.0.9", "10.0.0.10", "2001:db8::1", "2001:DB8:0::1"};
  for (int i = 0; i < 6; ++i) {
    for (const char* pszAddress : kAddresses) Fail(pszAddress);
  }
  std::vector<std::string> vecExpected;
  for (int nCount : {1, 6}) {
    for (const char* pszAddress : kAddresses) {
      vecExpected.push_back(WarnBody("SSHCRACK", nCount, pszAddress, "root", "N/A"));
    }
  }
  // Warnings of one round come in the order of the calls.
  std::vector<std::string> vecWarns = Warns();
  ASSERT_EQ(8u, vecWarns.size());
  EXPECT_EQ(vecExpected, vecWarns);
  EXPECT_EQ(4u, m_log.GetFailedLoginCount());
}

}  // namespace
