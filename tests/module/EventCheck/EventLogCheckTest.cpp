/*
 * Runs the event log check engine under a manual clock and watches it through a counting source
 * and the captured host messages, notices and logs. Advancing the clock fires the timers that
 * parse the sources and let the sender report. Settings take two steps: a test stores a switch in
 * the control singleton, then OnMsg, or the notification manager in the last test, has the engine
 * apply it. Stopping the engine drops its sources, so a counting source serves one start only.
 */
#include "EventCheck/EventLogCheck.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/TarvoControl.h"
#include "CrackConfig.h"
#include "CrackProtocolSender.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"

namespace {

const time_t kStart = 1741168862;  // 2025-03-05 10:01:02 UTC
const char kFreshStamp[] = "Mar  5 10:01:02";

// A source that counts what the engine asks of it.
class CCountingLogger : public CCrackLogger {
 public:
  bool Init() override { return true; }
  void UnInit() override { ++m_nUnInit; }
  void ParseRecord() override { ++m_nParse; }
  void CleanRecordCache() override { ++m_nClean; }
  void CheckPort() override { ++m_nPort; }
  void SetEnable(bool bEnable) override { m_vecEnable.push_back(bEnable); }

  std::atomic<int> m_nParse{0};
  std::atomic<int> m_nClean{0};
  std::atomic<int> m_nPort{0};
  std::atomic<int> m_nUnInit{0};
  std::vector<bool> m_vecEnable;
};

// The members are built before SetUp runs, so the temporary root, the capture and the manual clock
// are in place when the engine is created, and they outlive it because TearDown removes it first.
class EventLogCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSingleton<CTarvoControl>::GetInstance()->ClearSwitches();
    CSingleton<CCrackProtocolSender>::NewInstance();
    CSingleton<CEventLogCheck>::NewInstance();
    m_pCheck = CSingleton<CEventLogCheck>::GetInstance();
  }

  // The engine goes before the sender it reports through. StopCheck also runs after tests that
  // have already stopped the engine, so a second call must do no harm.
  void TearDown() override {
    m_pCheck->StopCheck();
    CSingleton<CEventLogCheck>::RemoveInstance();
    CSingleton<CCrackProtocolSender>::RemoveInstance();
  }

  // Starts the engine and adds a counting source after its own.
  void Start() {
    ASSERT_TRUE(m_pCheck->StartCheck());
    m_pCounting.reset(new CCountingLogger());
    m_pCheck->AddLogger(m_pCounting);
  }

  // One failed attempt merged in the sender, sent by the next report.
  void MergeFailedAttempt(const std::string& strAddress) {
    CSingleton<CCrackProtocolSender>::GetInstance()->OnRawLoginEvent(
        strAddress, "", "root", "SSH", "1", kFreshStamp, "22", 22, false, false, 0, "N/A", "N/A",
        "");
  }

  size_t Records() const { return m_capture.Bodies("T_MSG_LOGIN_INFO").size(); }

  // Only stores the value; the tests then call OnMsg for the engine to read it.
  void Switch(const std::string& strKey, const std::string& strValue) {
    CSingleton<CTarvoControl>::GetInstance()->SetSwitch(strKey, strValue);
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CManualClockScope m_clock{kStart};
  CEventLogCheck* m_pCheck = nullptr;
  // This reference keeps the source alive after StopCheck has dropped the engine's, so its counts
  // can still be read.
  linked_ptr<CCountingLogger> m_pCounting;
};

TEST_F(EventLogCheckTest, TimersDriveEverySourceAtTheirPeriods) {
  Start();
  m_clock.Advance(720000);
  EXPECT_EQ(7200, m_pCounting->m_nParse);
  EXPECT_EQ(2, m_pCounting->m_nPort);  // every 5 minutes
  EXPECT_EQ(0, m_pCounting->m_nClean);
  // Up to three hours in all, when the cache is first cleaned: 10800000 / 100 = 108000 parses and
  // 10800 s / 300 s = 36 port checks.
  m_clock.Advance(10800000 - 720000);
  EXPECT_EQ(108000, m_pCounting->m_nParse);
  EXPECT_EQ(36, m_pCounting->m_nPort);
  EXPECT_EQ(1, m_pCounting->m_nClean);
}

TEST_F(EventLogCheckTest, StartingRaisesTheCodeZeroNoticeEveryTime) {
  Start();
  m_pCheck->StopCheck();
  ASSERT_TRUE(m_pCheck->StartCheck());
  int nCodeZero = 0;
  for (const CHostCapture::stNotice& notice : m_capture.Notices()) {
    // One such notice comes from each StartCheck, in Start() and above; other codes under the same
    // name are passed over.
    if (notice.strName == "sys_login_config_error" && notice.nCode == 0) {
      EXPECT_FALSE(notice.bFlag1);
      EXPECT_TRUE(notice.bFlag2);
      ++nCodeZero;
    }
  }
  EXPECT_EQ(2, nCodeZero);
}

TEST_F(EventLogCheckTest, StartingTimersTwiceAndUnknownIdsChangeNothing) {
  Start();
  m_pCheck->StartTimers();
  // Had this id or the second StartTimers any effect, the second that follows would show more than
  // 10 parses, or a port check or clean that is not due.
  m_pCheck->timeEvent(987654321);
  m_clock.Advance(1000);
  EXPECT_EQ(10, m_pCounting->m_nParse);
  EXPECT_EQ(0, m_pCounting->m_nPort);
  EXPECT_EQ(0, m_pCounting->m_nClean);
}

TEST_F(EventLogCheckTest, FirstReportAfterMoreThanOnePeriod) {
  Start();
  MergeFailedAttempt("192.0.2.7");
  m_clock.Advance(60000);  // 60 s passed: not more than the period
  EXPECT_EQ(0u, Records());
  m_clock.Advance(1000);
  EXPECT_EQ(1u, Records());

  // The period counts from the last report, at 61 s: at 121 s exactly 60 s have passed, which is
  // not more, so the record goes at 122 s.
  MergeFailedAttempt("192.0.2.8");
  m_clock.Advance(60000);
  EXPECT_EQ(1u, Records());
  m_clock.Advance(1000);
  EXPECT_EQ(2u, Records());
}

TEST_F(EventLogCheckTest, NewReportPeriodAppliesFromTheNextReport) {
  Start();
  // An empty report still restarts the period: counted from 61 s, the new 300 s are not exceeded
  // at 361 s, but are at 362 s.
  m_clock.Advance(61000);  // first report, with nothing to send
  Switch("login_report_period", "300");
  EXPECT_TRUE(m_pCheck->OnMsg());
  EXPECT_EQ(1u, m_capture.CountLogs("login report period user conf:300"));
  MergeFailedAttempt("192.0.2.7");
  m_clock.Advance(300000);
  EXPECT_EQ(0u, Records());
  m_clock.Advance(1000);
  EXPECT_EQ(1u, Records());
}

// The report comes at the first one-second step more than the period
// after the last report, whenever the period changes: a shorter one
// takes effect at the next step, a longer one moves the report away.
TEST_F(EventLogCheckTest, ChangedPeriodMovesTheNextReport) {
  Start();
  Switch("login_report_period", "3600");
  m_pCheck->OnMsg();
  MergeFailedAttempt("192.0.2.7");
  // This leaves the clock between two steps. The new period of 5 s has long passed by then, yet
  // the report waits for the step at 11 s.
  m_clock.Advance(10500);
  EXPECT_EQ(0u, Records());
  Switch("login_report_period", "5");
  m_pCheck->OnMsg();
  m_clock.Advance(499);
  EXPECT_EQ(0u, Records());
  m_clock.Advance(1);  // 11 s
  EXPECT_EQ(1u, Records());

  MergeFailedAttempt("192.0.2.8");
  // At 14 s only 3 s have passed since the report, so the 5 s period is replaced before it can
  // send anything.
  m_clock.Advance(3000);
  Switch("login_report_period", "60");
  m_pCheck->OnMsg();
  m_clock.Advance(57000);  // 71 s: 60 s after the report
  EXPECT_EQ(1u, Records());
  m_clock.Advance(1000);
  EXPECT_EQ(2u, Records());
}

TEST_F(EventLogCheckTest, PeriodOfZeroReportsEverySecondAndHugePeriodsNever) {
  Start();
  Switch("login_report_period", "0");
  m_pCheck->OnMsg();
  MergeFailedAttempt("192.0.2.7");
  m_clock.Advance(1000);
  EXPECT_EQ(1u, Records());

  // The largest signed 64-bit value, which would overflow if added to the time of the last report;
  // even so, nothing may be sent.
  Switch("login_report_period", "9223372036854775807");
  m_pCheck->OnMsg();
  MergeFailedAttempt("192.0.2.8");
  m_clock.Advance(120000);
  EXPECT_EQ(1u, Records());
}

TEST_F(EventLogCheckTest, StopCheckEndsTheThreadAndEveryTimer) {
  Start();
  m_clock.Advance(500);
  m_pCheck->StopCheck();
  EXPECT_FALSE(m_pCheck->IsThreadRunning());
  EXPECT_TRUE(m_pCheck->GetLoggers().empty());
  EXPECT_EQ(nullptr, CSingleton<CCrackConfig>::GetInstance());
  EXPECT_EQ(1, m_pCounting->m_nUnInit);
  // Taken after the stop, so a surviving parse timer would raise the count. The sender still holds
  // the attempt merged next, and 120 s is twice the default period, so a surviving report timer
  // would send it.
  int nParsed = m_pCounting->m_nParse;
  MergeFailedAttempt("192.0.2.7");
  m_clock.Advance(120000);
  EXPECT_EQ(nParsed, m_pCounting->m_nParse);
  EXPECT_EQ(0u, Records());
}

struct stSwitchCase {
  const char* pszStop;  // nullptr: switch absent
  const char* pszLogon;
  std::vector<bool> vecEnable;
  const char* pszLogLine;
};

TEST_F(EventLogCheckTest, MonitoringSwitches) {
  // stop_monitor at 1 wins over logon, though the log line still shows logon's own value. Without
  // logon the sources are left alone, even with stop_monitor at 1, and text that is no number
  // counts as 0.
  const stSwitchCase cases[] = {
      {"0", "1", {true}, "crack user conf:1"},        {"1", "1", {false}, "crack user conf:1"},
      {nullptr, "0", {false}, "crack user conf:0"},   {"1", nullptr, {}, nullptr},
      {nullptr, "abc", {false}, "crack user conf:0"},
  };
  Start();
  for (const stSwitchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszStop ? c.pszStop : "-") + "/" + (c.pszLogon ? c.pszLogon : "-"));
    CTarvoControl* pSwitches = CSingleton<CTarvoControl>::GetInstance();
    pSwitches->ClearSwitches();
    if (c.pszStop) pSwitches->SetSwitch("stop_monitor", c.pszStop);
    if (c.pszLogon) pSwitches->SetSwitch("logon", c.pszLogon);
    m_capture.Clear();
    m_pCounting->m_vecEnable.clear();
    EXPECT_TRUE(m_pCheck->OnMsg());
    EXPECT_EQ(c.vecEnable, m_pCounting->m_vecEnable);
    if (c.pszLogLine) {
      EXPECT_EQ(1u, m_capture.CountLogs(c.pszLogLine));
    } else {
      EXPECT_EQ(0u, m_capture.CountLogs("crack user conf"));
    }
  }
}

TEST_F(EventLogCheckTest, SameNotificationTwiceEnablesTwice) {
  Start();
  Switch("logon", "1");
  m_pCheck->OnMsg();
  m_pCheck->OnMsg();
  EXPECT_EQ((std::vector<bool>{true, true}), m_pCounting->m_vecEnable);
}

TEST_F(EventLogCheckTest, OtherSwitchesAreStoredAndLogged) {
  Start();
  Switch("rdp_filter", "3");
  Switch("login_check_time", "0");
  EXPECT_TRUE(m_pCheck->OnMsg());
  EXPECT_EQ(3, m_pCheck->GetRdpFilter());
  EXPECT_EQ(
      (std::vector<std::string>{"rdp_filter user conf:3", "login event check time user conf:0"}),
      m_capture.LogTexts());
  // With the check off, a stamp far from now is no longer stale.
  EXPECT_FALSE(CSingleton<CCrackProtocolSender>::GetInstance()->OnCheckTime("Jan  1 00:00:00"));
  // Switched on again, the check finds the same stamp stale: 1 January lies 63 days before the
  // clock's 5 March.
  Switch("login_check_time", "1");
  m_pCheck->OnMsg();
  EXPECT_TRUE(CSingleton<CCrackProtocolSender>::GetInstance()->OnCheckTime("Jan  1 00:00:00"));
}

TEST_F(EventLogCheckTest, NoSwitchStoreChangesNothing) {
  Start();
  Switch("logon", "1");
  CSingleton<CTarvoControl>::RemoveInstance();
  EXPECT_FALSE(m_pCheck->OnMsg());
  // SetUp of the next test clears the switches through this singleton, so it must exist again. A
  // failed expectation above does not end the test, so this line is still reached.
  CSingleton<CTarvoControl>::NewInstance();
  EXPECT_TRUE(m_pCounting->m_vecEnable.empty());
}

// The host's configuration thread delivers switches over and over while the
// timers parse a growing log: the source keeps the two apart.
TEST_F(EventLogCheckTest, SwitchesDeliveredDuringTicksAreSafe) {
  m_root.WriteFile("/var/log/secure", "");
  ASSERT_TRUE(m_pCheck->StartCheck());
  std::atomic<bool> bDone{false};
  std::thread configuration([&] {
    for (int i = 0; i < 300; ++i) {
      CSingleton<CTarvoControl>::GetInstance()->SetSwitch("logon", i % 2 == 0 ? "1" : "0");
      CSingleton<CConfMsgHandlerMgr>::GetInstance()->NotifyConfChanged();
    }
    // The loop ends with i = 299, which sets 0, so monitoring must be turned on again for the
    // final login to be seen.
    CSingleton<CTarvoControl>::GetInstance()->SetSwitch("logon", "1");
    CSingleton<CConfMsgHandlerMgr>::GetInstance()->NotifyConfChanged();
    bDone = true;
  });
  while (!bDone) {
    m_root.AppendFile("/var/log/secure",
                      "Mar  5 10:01:02 host sshd[1]: Failed password for root from 192.0.2.7 "
                      "port 22 ssh2\n");
    m_clock.Advance(100);
  }
  configuration.join();
  // Ten more ticks with the switches at rest, before the login that is checked. Its address and
  // pid occur in no earlier line, so only it can match.
  m_clock.Advance(1000);
  m_root.AppendFile("/var/log/secure",
                    "Mar  5 10:01:03 host sshd[2]: Accepted password for root from 192.0.2.9 "
                    "port 22 ssh2\n");
  m_clock.Advance(100);
  EXPECT_EQ(1u, m_capture.CountLogs("login root  from ip:192.0.2.9 count:1 pid:2"));
}

}  // namespace
