#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/TarvoControl.h"
#include "vek/HostHarness.h"
#include "ModuleCrack.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"
#include "support/TextLines.h"

namespace {

const time_t kStart = 1741168862;  // 2025-03-05 10:01:02 UTC
const char kAuthLog[] = "/var/log/auth.log";
const char kState[] = "/state/crack_state";

std::string SshdLine(int nPid, const std::string& strMessage) {
  return "Mar  5 10:01:02 host sshd[" + std::to_string(nPid) + "]: " + strMessage + "\n";
}

// Before the stop: three failures of one connection that is still open, and
// an invalid user.
std::string FirstPart() {
  std::string strLines;
  for (int i = 0; i < 3; ++i) {
    strLines += SshdLine(100, "Failed password for root from 192.0.2.7 port 50001 ssh2");
  }
  strLines +=
      SshdLine(200, "Failed password for invalid user oracle from 192.0.2.9 port 50009 ssh2");
  return strLines;
}

// After it: the connection's close (no attempt of its own: three were
// counted on it), four more failures, and the login that follows them.
std::string SecondPart() {
  std::string strLines =
      SshdLine(100, "Connection closed by authenticating user root 192.0.2.7 port 50001 [preauth]");
  for (int i = 0; i < 4; ++i) {
    strLines += SshdLine(101, "Failed password for root from 192.0.2.7 port 50002 ssh2");
  }
  strLines += SshdLine(102, "Accepted password for root from 192.0.2.7 port 50003 ssh2");
  return strLines;
}

// The whole module on a root of its own, with a state directory in it, run
// and stopped as its host runs and stops it.
class StateKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_host.SetStateDir(m_root.RealPath("/state"));
    m_host.SetFileWriters(vek::CHostHarness::SyslogHostWriters());
    m_root.WriteFile(kAuthLog, "");
    m_pModule = CSingleton<CModuleCrack>::NewInstance();
  }
  void TearDown() override {
    m_pModule->StopWork();
    CSingleton<CModuleCrack>::RemoveInstance();
  }

  void Start() {
    ASSERT_TRUE(m_pModule->StartWork());
    CTarvoControl* pSwitches = CSingleton<CTarvoControl>::GetInstance();
    pSwitches->ClearSwitches();
    pSwitches->SetSwitch("logon", "1");
    CSingleton<CConfMsgHandlerMgr>::GetInstance()->NotifyConfChanged();
  }
  void Stop() { m_pModule->StopWork(); }

  // The messages sent so far, as "TYPE BODY", in sorted order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> vecSent;
    for (const CHostCapture::stMessage& message : m_capture.Messages()) {
      vecSent.push_back(message.strType + " " + message.strBody);
    }
    std::sort(vecSent.begin(), vecSent.end());
    return vecSent;
  }

  CTempRoot m_root;
  vek::CHostHarness m_host;  // the state directory and the writers
  CHostCapture m_capture;
  CManualClockScope m_clock{kStart};
  CModuleCrack* m_pModule = nullptr;
};

// Stopped between two parts of an attack, with lines written while it was
// stopped: the messages are those of a detector that never stopped. The
// counts go on (SSHCRACK at 6, SSHCRACKOK at 7), the open connection is
// known (its close counts nothing), and the failures merged before the stop
// are reported with those after it, as one record.
TEST_F(StateKeeperTest, RestartDoesNotShowInTheMessages) {
  Start();
  m_root.AppendFile(kAuthLog, FirstPart());
  m_clock.Advance(1000);
  m_root.AppendFile(kAuthLog, SecondPart());
  m_clock.Advance(1000);
  m_clock.Advance(62000);
  Stop();
  const std::vector<std::string> vecUninterrupted = Messages();
  size_t nSixes = 0;
  for (const std::string& strSent : vecUninterrupted)
    nSixes += CountOf(strSent, "\"warn_count\":6,");
  ASSERT_EQ(1u, nSixes);

  m_root.Remove("/state");
  m_root.WriteFile(kAuthLog, "");
  m_capture.Clear();
  Start();
  m_root.AppendFile(kAuthLog, FirstPart());
  m_clock.Advance(1000);
  Stop();
  EXPECT_TRUE(m_capture.Bodies("T_MSG_LOGIN_INFO").empty());  // kept, not sent
  m_root.AppendFile(kAuthLog, SecondPart());
  m_clock.Advance(5000);
  Start();
  m_clock.Advance(1000);
  m_clock.Advance(62000);
  Stop();
  EXPECT_EQ(vecUninterrupted, Messages());
  EXPECT_EQ(1u, m_capture.CountLogs("state restored from "));
}

// A slow attacker, two failures a day, with the detector restarted every
// day (an upgrade, a reboot): the days a restart would forget are kept, so
// the sixth day's failures still make 12 over the week. Turned off, the
// checks drop what the state brought.
TEST_F(StateKeeperTest, SlowAttackIsSeenAcrossDailyRestarts) {
  auto start = [this](const char* pszCampaign) {
    ASSERT_TRUE(m_pModule->StartWork());
    CTarvoControl* pSwitches = CSingleton<CTarvoControl>::GetInstance();
    pSwitches->ClearSwitches();
    pSwitches->SetSwitch("logon", "1");
    pSwitches->SetSwitch("login_check_time", "0");
    pSwitches->SetSwitch("crack_campaign_check", pszCampaign);
    CSingleton<CConfMsgHandlerMgr>::GetInstance()->NotifyConfChanged();
  };
  const long kDayMs = 86400L * 1000;
  size_t nSlow = 0;
  for (int nDay = 0; nDay < 6; ++nDay) {
    SCOPED_TRACE(nDay);
    start("1");
    for (int i = 0; i < 2; ++i) {
      const int nPid = 300 + 2 * nDay + i;
      m_root.AppendFile(kAuthLog, SshdLine(nPid, "Failed password for root from 192.0.2.50 port " +
                                                     std::to_string(40000 + nPid) + " ssh2"));
    }
    m_clock.Advance(1000);
    Stop();
    nSlow = 0;
    for (const std::string& strBody : m_capture.Bodies("T_MSG_WARN")) {
      nSlow += CountOf(strBody, "\"SSHSLOWCRACK\"");
    }
    // Twelve failures over the week on the sixth day, not before.
    EXPECT_EQ(nDay == 5 ? 1u : 0u, nSlow);
    m_clock.Advance(kDayMs);
  }
  // Every start but the first took the address's week up again.
  EXPECT_EQ(5u, m_capture.CountLogs(", 1 slow-attack records"));
  start("0");
  Stop();
  start("1");
  Stop();
  EXPECT_EQ(6u, m_capture.CountLogs(", 1 slow-attack records"));
  EXPECT_EQ(1u, m_capture.CountLogs(", 0 slow-attack records"));
}

// A state file that cannot be used is said once, at level 2, and ignored:
// the log is taken up at its end, as without a state.
TEST_F(StateKeeperTest, DamagedStateIsLoggedOnceAndTheLogTakenUpAtItsEnd) {
  const char* const kBadStates[] = {"", "CRKSTATE\x01", "not a state at all"};
  for (const char* pszBad : kBadStates) {
    SCOPED_TRACE(pszBad);
    m_capture.Clear();
    m_root.WriteFile(kState, pszBad);
    m_root.WriteFile(kAuthLog, FirstPart());
    Start();
    m_clock.Advance(2000);
    EXPECT_TRUE(m_capture.Bodies("T_MSG_WARN").empty());
    size_t nSaid = 0;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      if (line.strText.find("saved state ") != std::string::npos) {
        EXPECT_EQ(2, line.nLevel);
        EXPECT_NE(std::string::npos, line.strText.find("ignored")) << line.strText;
        ++nSaid;
      }
    }
    EXPECT_EQ(1u, nSaid);
    m_root.AppendFile(kAuthLog,
                      SshdLine(300, "Failed password for root from 192.0.2.1 port 1 ssh2"));
    m_clock.Advance(1000);
    EXPECT_EQ(1u, m_capture.Bodies("T_MSG_WARN").size());
    Stop();
  }
}

}  // namespace
