#include "EventCheck/LoginAttemptPipeline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/DetectorStats.h"
#include "agent/LoginAttemptFeed.h"
#include "vek/HostHarness.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "support/UtcTime.h"
#include "CrackProtocolSender.h"
#include "EventCheck/LoginLineClassifier.h"

namespace {

const time_t kNow = UtcEpoch(2025, 3, 5, 10, 1, 2);

// What an observer of the attempt feed sees, in one line per event.
std::string Describe(const stLoginAttemptEvent& event) {
  const char* kKinds[] = {"failed", "invalid", "success", "refused"};
  return std::string(kKinds[event.eKind]) + " " + event.strAddress + " " + event.strUser + " x" +
         std::to_string(event.nAttempts) + " type " + event.strLoginType + " pid " + event.strPid +
         " at " + std::to_string(static_cast<long long>(event.tEventTime));
}

// The pipeline fed with classified lines, as a source feeds it, with the
// attempt feed observed.
class LoginAttemptPipelineTest : public ::testing::Test {
 protected:
  LoginAttemptPipelineTest() : m_clock(kNow) {}

  void SetUp() override {
    CSingleton<CCrackProtocolSender>::NewInstance();
    ASSERT_TRUE(m_classifier.InitRegPtrs(&CLoginLineClassifier::SlotPattern));
    m_pipeline.CheckPort();
    GetDetectorStatsInstance()->Reset();
    m_observer.SetAttemptObserver(
        [this](const stLoginAttemptEvent& event) { m_vecEvents.push_back(Describe(event)); });
  }
  void TearDown() override {
    m_observer.Restore();
    CSingleton<CCrackProtocolSender>::RemoveInstance();
  }

  void Line(const std::string& strLine) {
    stLoginLine line;
    if (!m_classifier.ClassifyLine(strLine, line)) return;
    m_pipeline.Submit(line,
                      m_classifier.IsIpv4(line.strAddress) || m_classifier.IsIpv6(line.strAddress));
  }

  CHostCapture m_capture;
  CManualClockScope m_clock;
  vek::CHostHarness m_observer;
  CLoginLineClassifier m_classifier;
  CLoginAttemptPipeline m_pipeline;
  std::vector<std::string> m_vecEvents;
};

// Every attempt reaches the feed once, as the login records count it: a
// PAM failure and its keyboard-interactive line are one, a repeated summary
// stands for its repeats, the rest of MaxAuthTries counts at the limit, a
// close before any attempt counts one, and a stamp with a zone gives its
// instant.
TEST_F(LoginAttemptPipelineTest, FeedSeesEveryCountedAttemptOnce) {
  Line(
      "Mar  5 10:01:02 web1 sshd[812]: error: PAM: Authentication failure for root from "
      "192.0.2.7");
  Line(
      "Mar  5 10:01:02 web1 sshd[812]: Failed keyboard-interactive/pam for root from "
      "192.0.2.7 port 50022 ssh2");
  Line(
      "Mar  5 10:01:03 web1 sshd[813]: message repeated 4 times: [ Failed password for root "
      "from 192.0.2.8 port 50023 ssh2]");
  Line("Mar  5 10:01:04 web1 sshd[814]: Invalid user oracle from 192.0.2.9 port 50024");
  Line(
      "Mar  5 10:01:04 web1 sshd[814]: Failed password for invalid user oracle from 192.0.2.9 "
      "port 50024 ssh2");
  Line(
      "Mar  5 10:01:05 web1 sshd[814]: error: maximum authentication attempts exceeded for "
      "invalid user oracle from 192.0.2.9 port 50024 ssh2 [preauth]");
  Line(
      "Mar  5 10:01:06 web1 sshd[815]: Connection closed by authenticating user admin "
      "192.0.2.10 port 50025 [preauth]");
  Line(
      "2025-03-05T10:01:07+00:00 web1 sshd[816]: Accepted password for alice from 192.0.2.11 "
      "port 50026 ssh2");
  const std::string strNow = std::to_string(static_cast<long long>(kNow));
  EXPECT_EQ((std::vector<std::string>{
                "failed 192.0.2.7 root x1 type 3 pid 812 at " + strNow,
                "failed 192.0.2.8 root x4 type 1 pid 813 at " + strNow,
                "invalid 192.0.2.9 oracle x1 type 1 pid 814 at " + strNow,
                "invalid 192.0.2.9 oracle x5 type N/A pid 814 at " + strNow,
                "failed 192.0.2.10 admin x1 type N/A pid 815 at " + strNow,
                "success 192.0.2.11 alice x1 type 1 pid 816 at " + std::to_string(kNow + 5),
            }),
            m_vecEvents);
}

// What the module does not count is not published: a line of a host name,
// a stale line, and anything at all while nobody observes.
TEST_F(LoginAttemptPipelineTest, FeedSeesNothingTheModuleDoesNotCount) {
  Line(
      "Mar  5 10:01:02 web1 sshd[812]: Failed password for root from gw.example.net port 50022 "
      "ssh2");
  Line("Mar  4 10:01:02 web1 sshd[813]: Failed password for root from 192.0.2.7 port 50023 ssh2");
  EXPECT_TRUE(m_vecEvents.empty());
  EXPECT_TRUE(m_capture.Bodies("T_MSG_WARN").empty());

  m_observer.Restore();
  EXPECT_FALSE(GetLoginAttemptFeedInstance()->IsObserved());
  Line("Mar  5 10:01:02 web1 sshd[814]: Failed password for root from 192.0.2.8 port 50024 ssh2");
  EXPECT_TRUE(m_vecEvents.empty());
  EXPECT_EQ(1u, m_capture.Bodies("T_MSG_WARN").size());
}

// The host's figures follow what was counted: the newest stamp of a counted
// attempt (a classic one read in the year nearest to now) and the records
// kept.
TEST_F(LoginAttemptPipelineTest, FiguresFollowTheCountedAttempts) {
  Line("Mar  5 10:00:02 web1 sshd[812]: Failed password for root from 192.0.2.7 port 50022 ssh2");
  Line("Mar  5 10:00:03 web1 sshd[813]: Invalid user oracle from 192.0.2.8 port 50023");
  Line(
      "Mar  5 10:00:03 web1 sshd[813]: Failed password for invalid user oracle from 192.0.2.8 "
      "port 50023 ssh2");
  m_pipeline.ReportTracked();
  CDetectorStats::stSnapshot stats = GetDetectorStatsInstance()->Read();
  EXPECT_EQ(kNow - 59, stats.tNewestEvent);
  EXPECT_EQ(2u, stats.nTrackedAddresses);
  EXPECT_EQ(2u, stats.nTrackedConnections);
}

// What sshd's log level hides is said once at level 2 when the
// configuration is read and says so, again after it said otherwise; without
// a configuration nothing is known and nothing is said.
TEST_F(LoginAttemptPipelineTest, SaysOnceWhatTheLogLevelHides) {
  CTempRoot root;
  auto notes = [this] {
    size_t nCount = 0;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      if (line.nLevel == 2 && line.strText.rfind("sshd logs at LogLevel", 0) == 0) ++nCount;
    }
    return nCount;
  };
  m_capture.Clear();
  m_pipeline.CheckPort();
  EXPECT_EQ(0u, notes());
  EXPECT_FALSE(m_pipeline.GetSshdSettings().bConfigRead);
  root.WriteFile("/etc/ssh/sshd_config", "Port 22\n");
  m_pipeline.CheckPort();
  m_pipeline.CheckPort();
  EXPECT_EQ(1u, notes());
  EXPECT_EQ("INFO", m_pipeline.GetSshdSettings().strLogLevel);
  root.WriteFile("/etc/ssh/sshd_config", "LogLevel VERBOSE\n");
  m_pipeline.CheckPort();
  EXPECT_EQ(1u, notes());
  root.WriteFile("/etc/ssh/sshd_config", "LogLevel INFO\n");
  m_pipeline.CheckPort();
  EXPECT_EQ(2u, notes());
}

// With the campaign checks on, an address counts apart on each host of
// origin, connections of one process id on two hosts are two, every body
// ends with the host, the feed names it, and an address failing on three
// hosts is a fleet. Turned off, all of it goes: one count, no host.
TEST_F(LoginAttemptPipelineTest, CampaignChecksCountPerHostAndNameIt) {
  auto failures = [this](const std::string& strHost, int nCount) {
    for (int i = 0; i < nCount; ++i) {
      Line("Mar  5 10:01:02 " + strHost + " sshd[900]: Failed password for root from " +
           "192.0.2.7 port 50022 ssh2");
    }
  };
  auto warnings = [this](const std::string& strType) {
    std::vector<std::string> vecFound;
    for (const std::string& strBody : m_capture.Bodies("T_MSG_WARN")) {
      if (strBody.find("\"warn_type\":\"" + strType + "\"") == std::string::npos) continue;
      const size_t nCount = strBody.find("\"warn_count\":") + 13;
      const size_t nHost = strBody.find("\"host\":");
      vecFound.push_back(strBody.substr(nCount, strBody.find(',', nCount) - nCount) + " " +
                         (nHost == std::string::npos ? "-" : strBody.substr(nHost + 7)));
    }
    return vecFound;
  };
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  m_pipeline.SetCampaignCheck(true);
  pSender->SetHostField(true);
  m_capture.Clear();
  m_vecEvents.clear();
  failures("web1", 4);
  failures("web2", 6);
  EXPECT_EQ(2u, m_pipeline.GetConnectionCount());
  failures("web3", 1);
  EXPECT_EQ((std::vector<std::string>{"1 \"web1\"}", "1 \"web2\"}", "6 \"web2\"}", "1 \"web3\"}"}),
            warnings("SSHCRACK"));
  EXPECT_EQ((std::vector<std::string>{"3 \"web3\"}"}), warnings("SSHFLEET"));
  pSender->OnReportTimer();
  std::vector<std::string> vecRecords = m_capture.Bodies("T_MSG_LOGIN_INFO");
  ASSERT_EQ(3u, vecRecords.size());
  EXPECT_NE(std::string::npos, vecRecords[1].find("\"count\":6,"));
  EXPECT_NE(std::string::npos, vecRecords[1].find("\"fingerprint\":\"N/A\",\"host\":\"web2\"}"));
  EXPECT_EQ(11u, m_vecEvents.size());

  // Off: one count for the address, bodies as the agent's server knows them.
  m_pipeline.SetCampaignCheck(false);
  pSender->SetHostField(false);
  m_capture.Clear();
  EXPECT_EQ(0u, m_pipeline.GetConnectionCount());
  failures("web1", 1);
  failures("web2", 5);
  EXPECT_EQ((std::vector<std::string>{"1 -", "6 -"}), warnings("SSHCRACK"));
  EXPECT_TRUE(warnings("SSHFLEET").empty());
  EXPECT_EQ(0u, m_pipeline.Campaign().GetSizes().nMemoryBytes);
}

// Campaign warnings go out as the reporting singleton's other warnings, at
// once, after the address's own: a prefix of two addresses at 6.
TEST_F(LoginAttemptPipelineTest, CampaignWarningsAreSentLikeTheOthers) {
  m_pipeline.SetCampaignCheck(true);
  m_capture.Clear();
  for (int i = 0; i < 6; ++i) {
    Line("Mar  5 10:01:02 web1 sshd[90" + std::to_string(i) + "]: Failed password for root from " +
         (i < 3 ? "203.0.113.5" : "203.0.113.6") + " port 5002" + std::to_string(i) + " ssh2");
  }
  std::vector<std::string> vecWarnings = m_capture.Bodies("T_MSG_WARN");
  ASSERT_EQ(3u, vecWarnings.size());
  EXPECT_EQ(
      "{\"warn_type\":\"SSHCRACKNET\",\"warn_count\":6,\"warn_ip\":\"203.0.113.0/24\","
      "\"warn_user\":\"N/A\",\"warn_port\":\"22\",\"warn_level\":1,\"warn_pid\":\"N/A\","
      "\"event_time\":\"Mar  5 10:01:02\"}",
      vecWarnings[2]);
  EXPECT_EQ(1u, m_capture.CountLogs("SSHCRACKNET 203.0.113.0/24 user:N/A count:6 host:web1"));
}

}  // namespace
