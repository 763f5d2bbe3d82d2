#include "CrackProtocolSender.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "agent/MsgTransmit.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/UtcTime.h"
#include "LoginInfo.h"

namespace {

const char kWarn[] = "T_MSG_WARN";
const char kLoginInfo[] = "T_MSG_LOGIN_INFO";
const char kStamp[] = "Mar  5 10:01:02";

// A few minutes after kStamp.
const time_t kNow = UtcEpoch(2024, 3, 5, 10, 5, 0);

// The body parsed back; a test fails when it is not JSON.
rapidjson::Document Parse(const std::string& strBody) {
  rapidjson::Document doc;
  doc.Parse(strBody.c_str(), strBody.size());
  EXPECT_FALSE(doc.HasParseError()) << strBody;
  return doc;
}

std::string Text(const rapidjson::Document& doc, const char* pszKey) {
  if (!doc.IsObject() || !doc.HasMember(pszKey) || !doc[pszKey].IsString()) return "<missing>";
  return std::string(doc[pszKey].GetString(), doc[pszKey].GetStringLength());
}

int Number(const rapidjson::Document& doc, const char* pszKey) {
  if (!doc.IsObject() || !doc.HasMember(pszKey) || !doc[pszKey].IsInt()) return -1;
  return doc[pszKey].GetInt();
}

// One raw login event; the defaults are a failed password for root.
struct stRawEvent {
  std::string strIp = "192.0.2.7";
  std::string strPort;
  std::string strUser = "root";
  std::string strLoginType = "1";
  std::string strTime = kStamp;
  std::string strPortList = "22";
  unsigned int nSshPort = 22;
  bool bSuccess = false;
  bool bInvalidUser = false;
  int nCount = 0;
  std::string strPid = "N/A";
  std::string strSrcPort = "N/A";
  std::string strFingerprint;
};

// A sender of its own, with messages and log lines captured and the wall
// clock standing at kNow.
class SenderTest : public ::testing::Test {
 protected:
  SenderTest() : m_clock(kNow) { m_pSender = CSingleton<CCrackProtocolSender>::NewInstance(); }
  ~SenderTest() override {
    if (CSingleton<CCrackProtocolSender>::GetInstance() != nullptr) {
      CSingleton<CCrackProtocolSender>::RemoveInstance();
    }
  }

  void Raw(const stRawEvent& event) {
    m_pSender->OnRawLoginEvent(event.strIp, event.strPort, event.strUser, "SSH", event.strLoginType,
                               event.strTime, event.strPortList, event.nSshPort, event.bSuccess,
                               event.bInvalidUser, event.nCount, event.strPid, event.strSrcPort,
                               event.strFingerprint);
  }
  void Login(const std::string& strIp, const std::string& strUser,
             const std::string& strPid = "N/A", const std::string& strTime = kStamp,
             int nPort = 22) {
    m_pSender->OnLoginEvent(strIp, strUser, "SSHLOGIN", strTime, 1, nPort, false, strPid, "N/A");
  }

  std::vector<rapidjson::Document> Sent(const char* pszType) const {
    std::vector<rapidjson::Document> vecDocs;
    for (const std::string& strBody : m_capture.Bodies(pszType)) {
      vecDocs.push_back(Parse(strBody));
    }
    return vecDocs;
  }

  CHostCapture m_capture;
  CManualClockScope m_clock;
  CCrackProtocolSender* m_pSender = nullptr;
};

using CrackProtocolSenderReportTest = SenderTest;
using CrackProtocolSenderMergeTest = SenderTest;
using CrackProtocolSenderCheckTimeTest = SenderTest;
using CrackProtocolSenderDrainTest = SenderTest;

TEST_F(CrackProtocolSenderReportTest, SendOperationsLogAndSend) {
  m_pSender->ReportLogin("192.0.2.7", "root", "SSHCRACK", kStamp, 6, 22, "N/A", "N/A");
  m_pSender->ReportRawLogin("192.0.2.7", "50514", "alice", "SSH", "1", kStamp, "22", 1, 22, true,
                            false, "4242", "N/A", "");
  m_pSender->ReportRawLogin("192.0.2.7", "", "root", "SSH", "1", kStamp, "22", 3, 22, false, false,
                            "N/A", "N/A", "");

  std::vector<CHostCapture::stMessage> vecMessages = m_capture.Messages();
  ASSERT_EQ(3u, vecMessages.size());
  EXPECT_EQ(kWarn, vecMessages[0].strType);
  EXPECT_EQ(
      "{\"warn_type\":\"SSHCRACK\",\"warn_count\":6,\"warn_ip\":\"192.0.2.7\","
      "\"warn_user\":\"root\",\"warn_port\":\"22\",\"warn_level\":1,\"warn_pid\":\"N/A\","
      "\"event_time\":\"Mar  5 10:01:02\"}",
      vecMessages[0].strBody);
  EXPECT_EQ(kLoginInfo, vecMessages[1].strType);
  EXPECT_EQ(
      "{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":1,\"ip\":\"192.0.2.7\","
      "\"user\":\"alice\",\"port\":\"22\",\"sport\":\"50514\",\"src_port\":\"50514\","
      "\"port_list\":\"22\",\"success\":\"1\",\"invalid_user\":\"0\",\"pid\":\"4242\","
      "\"event_time\":\"Mar  5 10:01:02\",\"fingerprint\":\"N/A\"}",
      vecMessages[1].strBody);
  EXPECT_EQ(kLoginInfo, vecMessages[2].strType);

  // The failed attempt's record writes no line.
  std::vector<CHostCapture::stLogLine> vecLogs = m_capture.Logs();
  ASSERT_EQ(2u, vecLogs.size());
  EXPECT_EQ("on report:192.0.2.7 root SSHCRACK 6 22 N/A", vecLogs[0].strText);
  EXPECT_EQ("on report raw login:SSH 192.0.2.7 alice 22 1 4242 1 succ valid N/A user",
            vecLogs[1].strText);
  for (const CHostCapture::stLogLine& line : vecLogs) {
    EXPECT_EQ(4, line.nLevel);
    EXPECT_EQ("CrackProtocolSender", line.strFile);
  }
}

// A user name straight from a log line, with every kind of byte that JSON
// escapes or could reject, still gives parseable messages on every path.
TEST_F(CrackProtocolSenderReportTest, OddUserNamesStillGoOut) {
  const std::string strUser("q\"b\\s\x01\x1f\n\xff\xc3:|@", 13);
  m_pSender->OnLoginEvent("192.0.2.7", strUser, "SSHINVALIDCRACK", kStamp, 1, 22, false, "N/A",
                          "N/A");
  Login("192.0.2.7", strUser);
  stRawEvent failed;
  failed.strUser = strUser;
  Raw(failed);
  stRawEvent accepted = failed;
  accepted.bSuccess = true;
  Raw(accepted);
  m_pSender->OnReportTimer();

  // Bytes that are no UTF-8 go out as U+FFFD.
  const std::string strSent("q\"b\\s\x01\x1f\n\xef\xbf\xbd\xef\xbf\xbd:|@", 17);
  std::vector<rapidjson::Document> vecWarnings = Sent(kWarn);
  ASSERT_EQ(2u, vecWarnings.size());
  for (const rapidjson::Document& doc : vecWarnings) EXPECT_EQ(strSent, Text(doc, "warn_user"));
  std::vector<rapidjson::Document> vecRecords = Sent(kLoginInfo);
  ASSERT_EQ(2u, vecRecords.size());
  for (const rapidjson::Document& doc : vecRecords) EXPECT_EQ(strSent, Text(doc, "user"));
}

TEST_F(CrackProtocolSenderMergeTest, SendsEventsOtherThanOrdinaryLoginsAtOnce) {
  const struct {
    const char* pszWarnType;
    bool bAtOnce;
    int nCount;
  } events[] = {
      {"SSHCRACK", false, 6},   {"SSHCRACK", true, 12}, {"SSHINVALIDCRACK", false, 1},
      {"SSHCRACKOK", false, 7}, {"SSHLOGIN", true, 1},
  };
  for (const auto& event : events) {
    m_pSender->OnLoginEvent("192.0.2.7", "root", event.pszWarnType, kStamp, event.nCount, 22,
                            event.bAtOnce, "4242", "N/A");
  }
  std::vector<rapidjson::Document> vecWarnings = Sent(kWarn);
  ASSERT_EQ(5u, vecWarnings.size());
  for (size_t i = 0; i < vecWarnings.size(); ++i) {
    EXPECT_EQ(events[i].pszWarnType, Text(vecWarnings[i], "warn_type"));
    EXPECT_EQ(events[i].nCount, Number(vecWarnings[i], "warn_count"));
  }
  EXPECT_EQ(1u, m_capture.CountLogs("on login:192.0.2.7 root 6 SSHCRACK 4242"));
  EXPECT_EQ(1u, m_capture.CountLogs("on login:192.0.2.7 root 1 SSHLOGIN 4242"));

  // The "SSHLOGIN" sent at once was not merged as well.
  m_capture.Clear();
  m_pSender->OnReportTimer();
  EXPECT_TRUE(m_capture.Messages().empty());
}

TEST_F(CrackProtocolSenderMergeTest, MergesOrdinaryLoginsByAddressUserAndPort) {
  Login("192.0.2.7", "alice", "100", "Mar  5 10:01:02");
  Login("192.0.2.7", "alice", "101", "Mar  5 10:01:03");
  m_pSender->OnLoginEvent("192.0.2.7", "alice", "SSHLOGIN", "Mar  5 10:01:04", 40, 22, false, "102",
                          "N/A");
  Login("192.0.2.8", "alice");
  Login("192.0.2.7", "bob");
  Login("192.0.2.7", "alice", "N/A", kStamp, 2222);
  EXPECT_TRUE(m_capture.Messages().empty());
  EXPECT_EQ(1u, m_capture.CountLogs("login alice  from ip:192.0.2.7 count:1 pid:100"));
  EXPECT_EQ(0u, m_capture.CountLogs("count:2"));

  m_pSender->OnReportTimer();
  std::vector<rapidjson::Document> vecWarnings = Sent(kWarn);
  ASSERT_EQ(4u, vecWarnings.size());
  const struct {
    const char* pszIp;
    const char* pszUser;
    const char* pszPort;
    int nCount;
    const char* pszPid;
    const char* pszTime;
  } expected[] = {
      {"192.0.2.7", "alice", "22", 3, "102", "Mar  5 10:01:02"},
      {"192.0.2.7", "alice", "2222", 1, "N/A", kStamp},
      {"192.0.2.7", "bob", "22", 1, "N/A", kStamp},
      {"192.0.2.8", "alice", "22", 1, "N/A", kStamp},
  };
  for (size_t i = 0; i < vecWarnings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ("SSHLOGIN", Text(vecWarnings[i], "warn_type"));
    EXPECT_EQ(expected[i].pszIp, Text(vecWarnings[i], "warn_ip"));
    EXPECT_EQ(expected[i].pszUser, Text(vecWarnings[i], "warn_user"));
    EXPECT_EQ(expected[i].pszPort, Text(vecWarnings[i], "warn_port"));
    EXPECT_EQ(expected[i].nCount, Number(vecWarnings[i], "warn_count"));
    EXPECT_EQ(expected[i].pszPid, Text(vecWarnings[i], "warn_pid"));
    EXPECT_EQ(expected[i].pszTime, Text(vecWarnings[i], "event_time"));
  }
}

TEST_F(CrackProtocolSenderMergeTest, LogsMergedLoginCountAtFixedCounts) {
  for (int i = 0; i < 601; ++i) Login("192.0.2.7", "alice");
  std::vector<std::string> vecCounts;
  const std::string strPrefix = "login alice  from ip:192.0.2.7 count:";
  for (const std::string& strText : m_capture.LogTexts()) {
    if (strText.compare(0, strPrefix.size(), strPrefix) == 0) {
      vecCounts.push_back(strText.substr(strPrefix.size()));
    }
  }
  EXPECT_EQ((std::vector<std::string>{"1 pid:N/A", "25 pid:N/A", "50 pid:N/A", "100 pid:N/A",
                                      "300 pid:N/A", "600 pid:N/A"}),
            vecCounts);
}

TEST_F(CrackProtocolSenderMergeTest, MergesFailedAttemptsEqualInTheirKeyFields) {
  stRawEvent first;
  first.strPid = "4242";
  first.strSrcPort = "N/A";
  first.strPortList = "22";
  first.bInvalidUser = true;  // the flag does not belong to the key
  Raw(first);
  stRawEvent repeated;
  repeated.nCount = 5;
  repeated.strPid = "4243";
  repeated.strTime = "Mar  5 10:02:00";
  repeated.strSrcPort = "6000";
  repeated.strPortList = "22,2222";
  Raw(repeated);
  EXPECT_TRUE(m_capture.Messages().empty());

  m_pSender->OnReportTimer();
  std::vector<CHostCapture::stMessage> vecMessages = m_capture.Messages();
  ASSERT_EQ(1u, vecMessages.size());
  EXPECT_EQ(kLoginInfo, vecMessages[0].strType);
  EXPECT_EQ(
      "{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":6,\"ip\":\"192.0.2.7\","
      "\"user\":\"root\",\"port\":\"22\",\"sport\":\"N/A\",\"src_port\":\"N/A\","
      "\"port_list\":\"22\",\"success\":\"0\",\"invalid_user\":\"1\",\"pid\":\"4242\","
      "\"event_time\":\"Mar  5 10:01:02\",\"fingerprint\":\"N/A\"}",
      vecMessages[0].strBody);
  EXPECT_TRUE(m_capture.Logs().empty());
}

TEST_F(CrackProtocolSenderMergeTest, KeepsFailedAttemptsWithOtherKeyFieldsApart) {
  std::vector<stRawEvent> vecEvents(7);
  vecEvents[1].strFingerprint = "RSA SHA256:aaa";
  vecEvents[2].strFingerprint = "RSA SHA256:bbb";
  vecEvents[3].strUser = "admin";
  vecEvents[4].strLoginType = "3";
  vecEvents[5].nSshPort = 2222;
  vecEvents[6].strIp = "192.0.2.8";
  // Each twice, in two passes: the key of one attempt keeps nothing of the
  // attempt before it.
  for (int nPass = 0; nPass < 2; ++nPass) {
    for (const stRawEvent& event : vecEvents) Raw(event);
  }
  m_pSender->OnReportTimer();
  std::vector<rapidjson::Document> vecRecords = Sent(kLoginInfo);
  ASSERT_EQ(vecEvents.size(), vecRecords.size());
  std::vector<std::string> vecFingerprints;
  for (const rapidjson::Document& doc : vecRecords) {
    EXPECT_EQ(2, Number(doc, "count"));
    vecFingerprints.push_back(Text(doc, "fingerprint"));
  }
  EXPECT_EQ(1, std::count(vecFingerprints.begin(), vecFingerprints.end(), "RSA SHA256:aaa"));
  EXPECT_EQ(1, std::count(vecFingerprints.begin(), vecFingerprints.end(), "RSA SHA256:bbb"));
}

TEST_F(CrackProtocolSenderMergeTest, SendsSuccessfulLoginsAtOnceEveryTime) {
  stRawEvent accepted;
  accepted.strPort = "50514";
  accepted.strUser = "alice";
  accepted.bSuccess = true;
  accepted.strPid = "4242";
  Raw(accepted);
  Raw(accepted);
  accepted.bInvalidUser = true;
  accepted.nCount = 3;
  Raw(accepted);
  std::vector<rapidjson::Document> vecRecords = Sent(kLoginInfo);
  ASSERT_EQ(3u, vecRecords.size());
  EXPECT_EQ(1, Number(vecRecords[1], "count"));
  EXPECT_EQ(3, Number(vecRecords[2], "count"));
  EXPECT_EQ("1", Text(vecRecords[2], "success"));
  EXPECT_EQ(2u, m_capture.CountLogs(
                    "on report raw login:SSH 192.0.2.7 alice 22 1 4242 1 succ valid N/A user"));
  EXPECT_EQ(1u, m_capture.CountLogs(
                    "on report raw login:SSH 192.0.2.7 alice 22 3 4242 1 succ invalid N/A user"));

  m_capture.Clear();
  m_pSender->OnReportTimer();
  EXPECT_TRUE(m_capture.Messages().empty());
}

TEST_F(CrackProtocolSenderMergeTest, CountsStopAtInt32Max) {
  stRawEvent repeated;
  repeated.nCount = INT_MAX - 1;
  Raw(repeated);
  repeated.nCount = 5;
  Raw(repeated);
  Raw(repeated);
  m_pSender->OnReportTimer();
  std::vector<rapidjson::Document> vecRecords = Sent(kLoginInfo);
  ASSERT_EQ(1u, vecRecords.size());
  EXPECT_EQ(INT_MAX, Number(vecRecords[0], "count"));

  // A login entry adds 1 per event; two billion events are out of reach of a
  // test, so the record's own addition is checked.
  stLoginInfo info;
  info.m_nCount = INT_MAX - 1;
  info.AddCount(1);
  EXPECT_EQ(INT_MAX, info.m_nCount);
  info.AddCount(1);
  EXPECT_EQ(INT_MAX, info.m_nCount);
  info.AddCount(INT_MAX);
  EXPECT_EQ(INT_MAX, info.m_nCount);
}

// Key fields are kept apart even when a value holds the separator the
// joined key text uses, or a NUL byte.
TEST_F(CrackProtocolSenderMergeTest, FieldValuesRoundTripExactly) {
  Login("192.0.2.7", "a:|@b");
  Login("a:|@b", "c");
  Login("a", "b:|@c");
  Login("192.0.2.7", std::string("x\0y", 3));
  m_pSender->OnReportTimer();
  std::vector<std::tuple<std::string, std::string, int>> vecLogins;
  for (const rapidjson::Document& doc : Sent(kWarn)) {
    EXPECT_EQ("22", Text(doc, "warn_port"));
    EXPECT_EQ("SSHLOGIN", Text(doc, "warn_type"));
    vecLogins.emplace_back(Text(doc, "warn_ip"), Text(doc, "warn_user"), Number(doc, "warn_count"));
  }
  std::sort(vecLogins.begin(), vecLogins.end());
  EXPECT_EQ((std::vector<std::tuple<std::string, std::string, int>>{
                {"192.0.2.7", "a:|@b", 1},
                {"192.0.2.7", std::string("x\0y", 3), 1},
                {"a", "b:|@c", 1},
                {"a:|@b", "c", 1},
            }),
            vecLogins);

  m_capture.Clear();
  stRawEvent shifted;
  shifted.strUser = "a:|@b:|@c";
  Raw(shifted);
  stRawEvent left;
  left.strIp = "a:|@b";
  left.strPort = "";
  left.strUser = "c";
  Raw(left);
  stRawEvent right;
  right.strIp = "a";
  right.strPort = "b:|@";
  right.strUser = "c";
  Raw(right);
  m_pSender->OnReportTimer();
  std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>>
      vecRecords;
  for (const rapidjson::Document& doc : Sent(kLoginInfo)) {
    EXPECT_EQ(1, Number(doc, "count"));
    vecRecords.emplace_back(Text(doc, "ip"), Text(doc, "sport"), Text(doc, "user"),
                            Text(doc, "type"), Text(doc, "login_type"));
  }
  std::sort(vecRecords.begin(), vecRecords.end());
  EXPECT_EQ(
      (std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>>{
          {"192.0.2.7", "N/A", "a:|@b:|@c", "SSH", "1"},
          {"a", "b:|@", "c", "SSH", "1"},
          {"a:|@b", "N/A", "c", "SSH", "1"},
      }),
      vecRecords);
}

struct stStampCase {
  time_t tNow;
  const char* pszStamp;
  bool bStale;
};

TEST(CrackProtocolSenderStaleTest, JudgesStampsAgainstTheWallClock) {
  const time_t tNoon = UtcEpoch(2024, 3, 5, 12, 0, 0);
  const time_t tNewYear = UtcEpoch(2025, 1, 1, 0, 10, 0);
  const time_t tSecondJanuary = UtcEpoch(2025, 1, 2, 0, 10, 0);
  const stStampCase cases[] = {
      {tNoon, "Mar  5 00:00:00", false},  // 43200 s before
      {tNoon, "Mar  4 23:59:59", true},   // 43201 s before
      {tNoon, "Mar  6 00:00:00", false},  // 43200 s after
      {tNoon, "Mar  6 00:00:01", true},   // 43201 s after
      {tNoon, "", false},
      {tNoon, "N/A", false},
      {tNewYear, "Dec 31 23:59:00", false},  // last year, 11 minutes ago
      {tNewYear, "Dec 30 23:00:00", true},   // last year, 25 hours ago
      {tSecondJanuary, "Dec 31 23:59:00", true},
  };
  CHostCapture capture;
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::NewInstance();
  for (const stStampCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.tNow) + " " + c.pszStamp);
    CManualClockScope clock(c.tNow);
    EXPECT_EQ(c.bStale, pSender->OnCheckTime(c.pszStamp));
    pSender->SetCheckTimeEnable(false);
    EXPECT_FALSE(pSender->OnCheckTime(c.pszStamp));
    pSender->SetCheckTimeEnable(true);
  }
  EXPECT_TRUE(capture.Logs().empty());
  CSingleton<CCrackProtocolSender>::RemoveInstance();
}

// A stamp that names its year and zone is judged by its instant; its text
// has no year, which misleads a year later.
TEST(CrackProtocolSenderStaleTest, JudgesAKnownInstantByItself) {
  const time_t tNoon = UtcEpoch(2024, 3, 5, 12, 0, 0);
  const time_t tNewYearsEve = UtcEpoch(2024, 12, 31, 23, 50, 0);
  struct stCase {
    time_t tNow;
    const char* pszStamp;
    time_t tEventTime;
    bool bStale;
  };
  const stCase cases[] = {
      {tNoon, "Mar  5 00:00:00", tNoon - 43200, false},
      {tNoon, "Mar  4 23:59:59", tNoon - 43201, true},
      {tNoon, "Mar  6 00:00:00", tNoon + 43200, false},
      {tNoon, "Mar  6 00:00:01", tNoon + 43201, true},
      {tNoon, "Mar  5 12:00:00", UtcEpoch(2023, 3, 5, 12, 0, 0), true},
      {tNewYearsEve, "Jan  1 00:05:00", UtcEpoch(2025, 1, 1, 0, 5, 0), false},
      {tNoon, "Mar  4 10:00:00", kUnknownEventTime, true},
      {tNoon, "Mar  5 10:00:00", kUnknownEventTime, false},
  };
  CHostCapture capture;
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::NewInstance();
  for (const stCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszStamp) + " at " + std::to_string(c.tNow));
    CManualClockScope clock(c.tNow);
    EXPECT_EQ(c.bStale, pSender->OnCheckTime(stEventTime(c.pszStamp, c.tEventTime)));
    pSender->SetCheckTimeEnable(false);
    EXPECT_FALSE(pSender->OnCheckTime(stEventTime(c.pszStamp, c.tEventTime)));
    pSender->SetCheckTimeEnable(true);
  }
  // The text alone reads as the 1st of January of the year that begins.
  CManualClockScope clock(tNewYearsEve);
  EXPECT_FALSE(pSender->OnCheckTime("Jan  1 00:05:00"));
  EXPECT_TRUE(capture.Logs().empty());
  CSingleton<CCrackProtocolSender>::RemoveInstance();
}

// A stamp without a year is of the year that puts it nearest to now, so the
// lines on either side of New Year count whichever side the clock is on.
TEST(CrackProtocolSenderStaleTest, StampWithoutAYearIsOfTheNearestYear) {
  const time_t tLastSeconds = UtcEpoch(2024, 12, 31, 23, 59, 50);
  const time_t tFirstSeconds = UtcEpoch(2025, 1, 1, 0, 0, 5);
  const time_t tMidYear = UtcEpoch(2024, 7, 1, 12, 0, 0);
  const stStampCase cases[] = {
      // the last seconds of a year, lines of the next one's first seconds
      {tLastSeconds, "Jan  1 00:00:05", false},
      {tLastSeconds, "Jan  1 00:00:00", false},
      {tLastSeconds, "Dec 31 23:59:50", false},
      {tLastSeconds, "Jan  1 11:59:50", false},  // 43200 s ahead
      {tLastSeconds, "Jan  1 11:59:51", true},   // 43201 s ahead
      {tLastSeconds, "Dec 31 11:59:50", false},  // 43200 s before
      {tLastSeconds, "Dec 31 11:59:49", true},   // 43201 s before
      {tLastSeconds, "Jan  2 00:00:00", true},
      // the first seconds of a year, lines of the last one's last seconds
      {tFirstSeconds, "Dec 31 23:59:50", false},
      {tFirstSeconds, "Jan  1 00:00:10", false},
      {tFirstSeconds, "Dec 31 12:00:05", false},  // 43200 s before
      {tFirstSeconds, "Dec 31 12:00:04", true},   // 43201 s before
      {tFirstSeconds, "Jan  1 12:00:05", false},  // 43200 s ahead
      {tFirstSeconds, "Jan  1 12:00:06", true},   // 43201 s ahead
      {tFirstSeconds, "Dec 30 23:59:59", true},
      {tFirstSeconds, "Jul  1 00:00:05", true},  // half a year either way
      // the 29th of February, of a leap year only
      {UtcEpoch(2024, 2, 29, 12, 0, 0), "Feb 29 11:59:00", false},
      {UtcEpoch(2024, 2, 28, 23, 59, 55), "Feb 29 00:00:00", false},
      {UtcEpoch(2024, 3, 1, 0, 0, 5), "Feb 29 23:59:50", false},
      {UtcEpoch(2024, 3, 1, 0, 0, 5), "Mar  1 00:00:00", false},
      {UtcEpoch(2025, 2, 28, 23, 59, 55), "Feb 29 00:00:00", true},  // not the 1st of March
      {UtcEpoch(2025, 3, 1, 0, 0, 5), "Feb 29 23:59:50", true},
      {UtcEpoch(2027, 12, 31, 23, 59, 50), "Feb 29 00:00:00", true},  // two months ahead
      {UtcEpoch(2028, 2, 29, 0, 0, 5), "Feb 29 00:00:00", false},
      // the middle of the year
      {tMidYear, "Jul  1 00:00:00", false},  // 43200 s before
      {tMidYear, "Jun 30 23:59:59", true},   // 43201 s before
      {tMidYear, "Jul  2 00:00:00", false},  // 43200 s after
      {tMidYear, "Jul  2 00:00:01", true},   // 43201 s after
      {tMidYear, "Jan  1 12:00:00", true},
      {tMidYear, "Dec 31 12:00:00", true},
  };
  CHostCapture capture;
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::NewInstance();
  for (const stStampCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.tNow) + " " + c.pszStamp);
    CManualClockScope clock(c.tNow);
    EXPECT_EQ(c.bStale, pSender->OnCheckTime(c.pszStamp));
    EXPECT_EQ(c.bStale, pSender->OnCheckTime(c.pszStamp));  // as the cache has it
  }
  EXPECT_TRUE(capture.Logs().empty());
  CSingleton<CCrackProtocolSender>::RemoveInstance();
}

// The instant worked out for a stamp is kept for the lines that follow with
// the same stamp, and given up once the clock has moved so far that another
// year is nearer.
TEST(CrackProtocolSenderStaleTest, SameStampIsJudgedAgainAsTheClockMoves) {
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::NewInstance();
  const struct {
    time_t tNow;
    bool bStale;
  } steps[] = {
      {UtcEpoch(2025, 1, 1, 0, 0, 0), false},     // last year's, 12 hours ago
      {UtcEpoch(2025, 1, 1, 0, 0, 1), true},      // 43201 s ago
      {UtcEpoch(2025, 7, 1, 0, 0, 0), true},      // half a year on
      {UtcEpoch(2025, 12, 31, 12, 0, 0), false},  // this year's, now
      {UtcEpoch(2025, 12, 31, 23, 59, 59), false},
      {UtcEpoch(2026, 1, 1, 0, 0, 0), false},  // last year's again
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.tNow);
    CManualClockScope clock(step.tNow);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(step.bStale, pSender->OnCheckTime("Dec 31 12:00:00"));
  }
  CSingleton<CCrackProtocolSender>::RemoveInstance();
}

TEST_F(CrackProtocolSenderCheckTimeTest, DropsRawEventsByTheirKnownInstant) {
  // Today's text, a year old.
  const std::string strIp = "192.0.2.7", strNone, strUser = "root", strSsh = "SSH", strType = "1",
                    strPorts = "22", strNa = "N/A";
  const stEventTime yearOld("Mar  5 10:01:02", UtcEpoch(2023, 3, 5, 10, 1, 2));
  EXPECT_FALSE(
      m_pSender->OnRawLoginEvent({strIp, strNone, strUser, strSsh, strType, yearOld, strPorts, 22,
                                  false, false, 0, strNa, strNa, strNone, strNone}));
  m_pSender->OnReportTimer();
  EXPECT_TRUE(m_capture.Messages().empty());
  EXPECT_EQ(1u, m_capture.CountLogs("check login event time expired:Mar  5 10:01:02"));

  // Yesterday's text with an instant a minute ago: the instant counts.
  m_capture.Clear();
  const stEventTime minuteAgo("Mar  4 10:04:00", kNow - 60);
  EXPECT_TRUE(
      m_pSender->OnRawLoginEvent({strIp, strNone, strUser, strSsh, strType, minuteAgo, strPorts, 22,
                                  false, false, 0, strNa, strNa, strNone, strNone}));
  m_pSender->OnReportTimer();
  EXPECT_EQ(1u, m_capture.Bodies(kLoginInfo).size());
  EXPECT_EQ(0u, m_capture.CountLogs("expired"));
}

TEST_F(CrackProtocolSenderCheckTimeTest, ThrottlesFailureLines) {
  const char kFailure[] = "switch time fail on check login:Foo  5 10:01:02 2024, ";
  EXPECT_FALSE(m_pSender->OnCheckTime("Foo  5 10:01:02"));
  EXPECT_EQ(1u, m_capture.CountLogs(kFailure));
  m_clock.Advance(100 * 1000);
  EXPECT_FALSE(m_pSender->OnCheckTime("Foo  5 10:01:02"));
  m_clock.Advance(80 * 1000);
  EXPECT_FALSE(m_pSender->OnCheckTime("Foo  5 10:01:02"));
  EXPECT_EQ(1u, m_capture.CountLogs(kFailure));
  m_clock.Advance(1000);
  EXPECT_FALSE(m_pSender->OnCheckTime("Foo  5 10:01:02"));
  EXPECT_EQ(2u, m_capture.CountLogs(kFailure));
  for (const CHostCapture::stLogLine& line : m_capture.Logs()) EXPECT_EQ(4, line.nLevel);

  // With checking off nothing is read, so nothing fails.
  m_capture.Clear();
  m_clock.Advance(200 * 1000);
  m_pSender->SetCheckTimeEnable(false);
  EXPECT_FALSE(m_pSender->OnCheckTime("Foo  5 10:01:02"));
  EXPECT_TRUE(m_capture.Logs().empty());
}

TEST_F(CrackProtocolSenderCheckTimeTest, DropsStaleRawEventsWhileChecking) {
  stRawEvent stale;
  stale.strTime = "Mar  4 10:01:02";
  Raw(stale);
  stale.bSuccess = true;
  Raw(stale);
  m_pSender->OnReportTimer();
  EXPECT_TRUE(m_capture.Messages().empty());
  std::vector<CHostCapture::stLogLine> vecLogs = m_capture.Logs();
  ASSERT_EQ(2u, vecLogs.size());
  EXPECT_EQ(3, vecLogs[0].nLevel);
  EXPECT_EQ("check login event time expired:Mar  4 10:01:02", vecLogs[0].strText);

  m_capture.Clear();
  m_pSender->SetCheckTimeEnable(false);
  Raw(stale);
  stale.bSuccess = false;
  Raw(stale);
  m_pSender->OnReportTimer();
  EXPECT_EQ(2u, m_capture.Bodies(kLoginInfo).size());
  EXPECT_EQ(0u, m_capture.CountLogs("expired"));
}

TEST_F(CrackProtocolSenderReportTest, SendsLoginsFirstThenAttemptsInKeyOrder) {
  EXPECT_TRUE(m_capture.Messages().empty());
  stRawEvent nine;
  nine.strIp = "10.0.0.9";
  Raw(nine);
  stRawEvent ten;
  ten.strIp = "10.0.0.10";
  ten.nCount = 4;
  Raw(ten);
  stRawEvent key;
  key.strIp = "10.0.0.10";
  key.strLoginType = "2";
  key.strFingerprint = "RSA SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";
  Raw(key);
  Login("10.0.0.9", "alice");
  Login("10.0.0.10", "alice");
  Login("10.0.0.10", "alice");

  m_pSender->OnReportTimer();
  std::vector<CHostCapture::stMessage> vecMessages = m_capture.Messages();
  ASSERT_EQ(5u, vecMessages.size());
  EXPECT_EQ(kWarn, vecMessages[0].strType);
  EXPECT_EQ(kWarn, vecMessages[1].strType);
  EXPECT_EQ(
      "{\"warn_type\":\"SSHLOGIN\",\"warn_count\":2,\"warn_ip\":\"10.0.0.10\","
      "\"warn_user\":\"alice\",\"warn_port\":\"22\",\"warn_level\":1,\"warn_pid\":\"N/A\","
      "\"event_time\":\"Mar  5 10:01:02\"}",
      vecMessages[0].strBody);
  EXPECT_EQ("10.0.0.9", Text(Parse(vecMessages[1].strBody), "warn_ip"));
  EXPECT_EQ(
      "{\"type\":\"SSH\",\"login_type\":\"1\",\"count\":4,\"ip\":\"10.0.0.10\","
      "\"user\":\"root\",\"port\":\"22\",\"sport\":\"N/A\",\"src_port\":\"N/A\","
      "\"port_list\":\"22\",\"success\":\"0\",\"invalid_user\":\"0\",\"pid\":\"N/A\","
      "\"event_time\":\"Mar  5 10:01:02\",\"fingerprint\":\"N/A\"}",
      vecMessages[2].strBody);
  rapidjson::Document keyRecord = Parse(vecMessages[3].strBody);
  EXPECT_EQ("10.0.0.10", Text(keyRecord, "ip"));
  EXPECT_EQ("2", Text(keyRecord, "login_type"));
  EXPECT_EQ(key.strFingerprint, Text(keyRecord, "fingerprint"));
  EXPECT_EQ("10.0.0.9", Text(Parse(vecMessages[4].strBody), "ip"));
  EXPECT_EQ(2u, m_capture.CountLogs("on report:"));

  m_capture.Clear();
  m_pSender->OnReportTimer();
  EXPECT_TRUE(m_capture.Messages().empty());
  EXPECT_TRUE(m_capture.Logs().empty());
}

// The module's stop drains the sender once more after the engine has
// stopped, then removes it.
TEST_F(CrackProtocolSenderReportTest, FinalDrainSendsEachEntryOnceAndRemovalNothing) {
  Login("192.0.2.7", "alice");
  Login("192.0.2.7", "alice");
  Raw(stRawEvent());
  m_pSender->OnReportTimer();
  EXPECT_EQ(1u, m_capture.Bodies(kWarn).size());
  EXPECT_EQ(1u, m_capture.Bodies(kLoginInfo).size());
  CSingleton<CCrackProtocolSender>::RemoveInstance();
  EXPECT_EQ(2u, m_capture.Messages().size());

  // A sender removed with entries still merged drops them.
  m_pSender = CSingleton<CCrackProtocolSender>::NewInstance();
  Login("192.0.2.7", "alice");
  Raw(stRawEvent());
  m_capture.Clear();
  CSingleton<CCrackProtocolSender>::RemoveInstance();
  EXPECT_TRUE(m_capture.Messages().empty());
  EXPECT_TRUE(m_capture.Logs().empty());
}

// Events that come in while a drain holds one map's lock: one for the map
// being drained waits and goes out with the next drain; one for the other
// map does not wait, and goes out in this drain only when that map has not
// been drained yet.
TEST_F(CrackProtocolSenderDrainTest, EventsDuringADrainGoOutOnce) {
  std::mutex lockSent;
  std::vector<std::pair<std::string, std::string>> vecSent;  // type, address
  std::thread loginDuringLogins;
  std::thread rawDuringRaws;
  bool bFirstWarn = true;
  bool bFirstRecord = true;
  stRawEvent lateRaw;
  lateRaw.strIp = "10.0.0.96";
  stRawEvent freeRaw;
  freeRaw.strIp = "10.0.0.98";
  GetMsgTransmitInstance()->SetSink([&](const std::string& strType, const std::string& strBody) {
    rapidjson::Document doc = Parse(strBody);
    {
      std::lock_guard<std::mutex> guard(lockSent);
      vecSent.emplace_back(strType, Text(doc, strType == kWarn ? "warn_ip" : "ip"));
    }
    if (strType == kWarn && bFirstWarn) {
      bFirstWarn = false;
      loginDuringLogins = std::thread([this] { Login("10.0.0.99", "late"); });
      std::thread rawDuringLogins([&] { Raw(freeRaw); });
      rawDuringLogins.join();
    } else if (strType == kLoginInfo && bFirstRecord) {
      bFirstRecord = false;
      rawDuringRaws = std::thread([&] { Raw(lateRaw); });
      std::thread loginDuringRaws([this] { Login("10.0.0.97", "free"); });
      loginDuringRaws.join();
    }
  });
  Login("10.0.0.1", "alice");
  Raw(stRawEvent());

  m_pSender->OnReportTimer();
  loginDuringLogins.join();
  rawDuringRaws.join();
  std::vector<std::pair<std::string, std::string>> vecFirst;
  {
    std::lock_guard<std::mutex> guard(lockSent);
    vecFirst.swap(vecSent);
  }
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {kWarn, "10.0.0.1"}, {kLoginInfo, "10.0.0.98"}, {kLoginInfo, "192.0.2.7"}}),
            vecFirst);

  m_pSender->OnReportTimer();
  GetMsgTransmitInstance()->SetSink(nullptr);
  EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{
                {kWarn, "10.0.0.97"}, {kWarn, "10.0.0.99"}, {kLoginInfo, "10.0.0.96"}}),
            vecSent);
}

// One thread merges events while another drains: every event is sent exactly
// once, whatever the interleaving.
TEST_F(CrackProtocolSenderDrainTest, ConcurrentEventsAndDrainsLoseNothing) {
  const int kEvents = 3000;
  std::atomic<bool> bDone(false);
  std::thread events([&] {
    for (int i = 0; i < kEvents; ++i) {
      const std::string strIp = "10.0.0." + std::to_string(i % 40);
      stRawEvent failed;
      failed.strIp = strIp;
      failed.nCount = 1 + i % 3;
      Raw(failed);
      Login(strIp, "alice", std::to_string(i));
      if (i % 100 == 0) {
        m_pSender->OnLoginEvent(strIp, "root", "SSHCRACK", kStamp, 6, 22, false, "N/A", "N/A");
      }
    }
    bDone = true;
  });
  std::thread switches([&] {
    for (int i = 0; !bDone; ++i) m_pSender->SetCheckTimeEnable(i % 2 == 0);
  });
  std::thread drains([&] {
    while (!bDone) m_pSender->OnReportTimer();
  });
  events.join();
  switches.join();
  drains.join();
  m_pSender->OnReportTimer();

  long nAttempts = 0;
  for (const rapidjson::Document& doc : Sent(kLoginInfo)) nAttempts += Number(doc, "count");
  long nExpectedAttempts = 0;
  for (int i = 0; i < kEvents; ++i) nExpectedAttempts += 1 + i % 3;
  EXPECT_EQ(nExpectedAttempts, nAttempts);
  long nLogins = 0;
  int nCracks = 0;
  for (const rapidjson::Document& doc : Sent(kWarn)) {
    if (Text(doc, "warn_type") == "SSHLOGIN") nLogins += Number(doc, "warn_count");
    if (Text(doc, "warn_type") == "SSHCRACK") ++nCracks;
  }
  EXPECT_EQ(kEvents, nLogins);
  EXPECT_EQ(kEvents / 100, nCracks);
}

// A flood of distinct failed attempts fills the map of merged attempts: its
// entries go out there and then, in key order as a report sends them, and
// the map starts again. Every attempt is sent, counted in full; the level-3
// line says so at the first time and then at most once a minute.
TEST_F(CrackProtocolSenderDrainTest, AFullMapIsSentBeforeThePeriodEnds) {
  m_pSender->SetMergeBound(8000);
  std::map<std::string, int> mapSent;  // address -> attempts sent
  auto sent = [&] {
    std::vector<std::string> vecKeys;  // the address as it begins the key
    for (const rapidjson::Document& doc : Sent(kLoginInfo)) {
      mapSent[Text(doc, "ip")] += Number(doc, "count");
      vecKeys.push_back(Text(doc, "ip") + ":|@");
    }
    m_capture.Clear();
    return vecKeys;
  };
  const std::string kLine =
      "merged failed attempts reached their memory bound: sent before the report period ended, ";
  long nExpected = 0;
  for (int i = 0; i < 200; ++i) {
    stRawEvent event;
    event.strIp = "10.0." + std::to_string(i % 7) + "." + std::to_string(i);
    event.nCount = 1 + i % 3;
    nExpected += 2 * event.nCount;
    Raw(event);
    Raw(event);
  }
  EXPECT_EQ(1u, m_capture.CountLogs(kLine + "1 times since the last line"));
  EXPECT_GE(sent().size(), 100u);
  m_pSender->OnReportTimer();
  std::vector<std::string> vecReport = sent();
  EXPECT_TRUE(std::is_sorted(vecReport.begin(), vecReport.end()));
  long nSent = 0;
  for (const auto& address : mapSent) nSent += address.second;
  EXPECT_EQ(nExpected, nSent);
  EXPECT_EQ(200u, mapSent.size());

  // Within the minute no line; after it, one with how often it happened.
  for (int nRound = 0; nRound < 2; ++nRound) {
    if (nRound == 1) m_clock.Advance(60000);
    for (int i = 0; i < 100; ++i) {
      stRawEvent event;
      event.strIp = "10.1." + std::to_string(nRound) + "." + std::to_string(i);
      Raw(event);
    }
  }
  std::vector<CHostCapture::stLogLine> vecLines;
  for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
    if (line.strText.find(kLine) == 0) vecLines.push_back(line);
  }
  ASSERT_EQ(1u, vecLines.size());
  EXPECT_EQ(3, vecLines[0].nLevel);
  EXPECT_GT(std::stoi(vecLines[0].strText.substr(kLine.size())), 2);
}

// The merged entries walked and merged into a sender of their own go out as
// they would have from the first: the same messages in the same order.
TEST_F(CrackProtocolSenderDrainTest, EntriesWalkedAndTakenBackAreSentAsTheyWereMerged) {
  Login("10.0.0.9", "alice", "4242");
  Login("10.0.0.10", "alice", "4243");
  Login("10.0.0.10", "alice", "4244");
  stRawEvent key;
  key.strIp = "10.0.0.10";
  key.strLoginType = "2";
  key.strFingerprint = "RSA SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";
  key.bInvalidUser = true;
  Raw(key);
  stRawEvent password;
  password.nCount = 4;
  password.strPid = "812";
  Raw(password);
  std::vector<std::pair<CLoginKey, stLoginInfo>> vecLogins;
  std::vector<std::pair<CLoginKey, stLoginInfo>> vecRawLogins;
  m_pSender->ForEachLogin(
      [&](const CLoginKey& key, const stLoginInfo& info) { vecLogins.emplace_back(key, info); });
  m_pSender->ForEachRawLogin(
      [&](const CLoginKey& key, const stLoginInfo& info) { vecRawLogins.emplace_back(key, info); });
  ASSERT_EQ(2u, vecLogins.size());
  EXPECT_EQ("10.0.0.10", vecLogins[0].first.GetField(CLoginKey::kLoginIp));  // key order
  EXPECT_EQ(2, vecLogins[0].second.m_nCount);
  ASSERT_EQ(2u, vecRawLogins.size());
  m_pSender->OnReportTimer();
  const std::vector<CHostCapture::stMessage> vecFirst = m_capture.Messages();
  ASSERT_EQ(4u, vecFirst.size());

  CSingleton<CCrackProtocolSender>::RemoveInstance();
  m_pSender = CSingleton<CCrackProtocolSender>::NewInstance();
  m_capture.Clear();
  // Taken back in another order: the report sorts them.
  for (auto it = vecLogins.rbegin(); it != vecLogins.rend(); ++it) {
    m_pSender->MergeLoginEntry(it->first, it->second);
  }
  for (const auto& entry : vecRawLogins) m_pSender->MergeRawLoginEntry(entry.first, entry.second);
  m_pSender->OnReportTimer();
  const std::vector<CHostCapture::stMessage> vecAgain = m_capture.Messages();
  ASSERT_EQ(vecFirst.size(), vecAgain.size());
  for (size_t i = 0; i < vecFirst.size(); ++i) {
    EXPECT_EQ(vecFirst[i].strType, vecAgain[i].strType);
    EXPECT_EQ(vecFirst[i].strBody, vecAgain[i].strBody);
  }

  // An entry of a key held adds its count and keeps the held record.
  m_capture.Clear();
  Raw(password);
  stLoginInfo later = vecRawLogins[1].second;
  later.m_strPid = "999";
  m_pSender->MergeRawLoginEntry(vecRawLogins[1].first, later);
  m_pSender->OnReportTimer();
  std::vector<rapidjson::Document> vecRecords = Sent(kLoginInfo);
  ASSERT_EQ(1u, vecRecords.size());
  EXPECT_EQ(8, Number(vecRecords[0], "count"));
  EXPECT_EQ("812", Text(vecRecords[0], "pid"));
}

}  // namespace
