#include "EventCheck/LoginAttemptPipeline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/DetectorStats.h"
#include "agent/LoginAttemptFeed.h"
#include "vek/HostHarness.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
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
  Line("Mar  5 10:00:03 web1 sshd[813]: Failed password for invalid user oracle from 192.0.2.8 "
       "port 50023 ssh2");
  m_pipeline.ReportTracked();
  CDetectorStats::stSnapshot stats = GetDetectorStatsInstance()->Read();
  EXPECT_EQ(kNow - 59, stats.tNewestEvent);
  EXPECT_EQ(2u, stats.nTrackedAddresses);
  EXPECT_EQ(2u, stats.nTrackedConnections);
}

}  // namespace
