#include "EventCheck/SysLoginLog.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vek/HostHarness.h"
#include "CrackProtocolSender.h"
#include "support/HostCapture.h"
#include "support/ManualClockScope.h"
#include "support/TempRoot.h"

namespace {

const time_t kStart = 1741168862;  // 2025-03-05 10:01:02 UTC
const char kFailedLine[] =
    "Mar  5 10:01:02 host sshd[4242]: Failed password for root from 192.0.2.7 port 50022 ssh2\n";

// The lifecycle of the login-log source: enabling, disabling, the parse tick,
// the 12-minute configuration check and the hourly re-discovery.
class SysLoginLogLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CSingleton<CCrackProtocolSender>::NewInstance();
    SetProcesses(vek::CHostHarness::SyslogHostProcesses());
  }

  void TearDown() override {
    m_log.UnInit();
    CSingleton<CCrackProtocolSender>::RemoveInstance();
  }

  void SetProcesses(const std::map<long, std::string>& mapProcesses) {
    m_host.SetProcessList(mapProcesses);
  }

  // The codes of the "sys_login_config_error" notices raised so far.
  std::vector<unsigned long> ConfigErrorCodes() const {
    std::vector<unsigned long> vecCodes;
    for (const CHostCapture::stNotice& notice : m_capture.Notices()) {
      if (notice.strName == "sys_login_config_error") vecCodes.push_back(notice.nCode);
    }
    return vecCodes;
  }

  std::vector<std::string> Warnings() const { return m_capture.Bodies("T_MSG_WARN"); }

  vek::CHostHarness m_host;  // the process list
  CTempRoot m_root;
  CHostCapture m_capture;
  CManualClockScope m_clock{kStart};
  CSysLoginLog m_log;
};

TEST_F(SysLoginLogLifecycleTest, NeverEnabledSourceChecksOnItsTwelveMinuteTick) {
  for (int i = 0; i < 7199; ++i) m_log.ParseRecord();
  EXPECT_TRUE(m_capture.Notices().empty());
  EXPECT_EQ("", m_log.GetSshdSettings().strPortList);
  m_log.ParseRecord();
  EXPECT_EQ(std::vector<unsigned long>{2}, ConfigErrorCodes());
  EXPECT_EQ(1u, m_capture.CountLogs("get ssh port:22, port_list:22"));
  EXPECT_TRUE(m_log.GetMonitorFilePositions().empty());
  for (int i = 0; i < 7200; ++i) m_log.ParseRecord();
  EXPECT_EQ((std::vector<unsigned long>{2, 2}), ConfigErrorCodes());
}

// Where the engine passed ticks over (every file quiet), the check comes by
// the tick clock: 12 minutes after the last one.
TEST_F(SysLoginLogLifecycleTest, TwelveMinuteCheckComesByTheClockWhereTicksArePassedOver) {
  m_log.ParseRecord();
  m_clock.Advance(719999);
  m_log.ParseRecord();
  EXPECT_TRUE(m_capture.Notices().empty());
  m_clock.Advance(1);
  m_log.ParseRecord();
  EXPECT_EQ(std::vector<unsigned long>{2}, ConfigErrorCodes());
  // Counted from this check, by ticks or by the clock, whichever is first.
  for (int i = 0; i < 7199; ++i) m_log.ParseRecord();
  m_clock.Advance(719999);
  m_log.ParseRecord();
  EXPECT_EQ((std::vector<unsigned long>{2, 2}), ConfigErrorCodes());
}

TEST_F(SysLoginLogLifecycleTest, EnablingWithoutAnyLogRaisesCodeOne) {
  m_log.SetEnable(true);
  EXPECT_EQ(std::vector<unsigned long>{1}, ConfigErrorCodes());
  EXPECT_TRUE(m_log.GetMonitorFilePositions().empty());
}

TEST_F(SysLoginLogLifecycleTest, DefaultsAreMonitoredAndReadOnceCreated) {
  m_root.MakeDir("/var/log");
  m_log.SetEnable(true);
  EXPECT_EQ(std::vector<unsigned long>{1}, ConfigErrorCodes());  // neither file exists yet
  EXPECT_EQ((std::map<std::string, long>{{"/var/log/auth.log", 0}, {"/var/log/secure", 0}}),
            m_log.GetMonitorFilePositions());
  m_root.WriteFile("/var/log/auth.log", kFailedLine);
  m_log.ParseRecord();
  EXPECT_EQ(1u, Warnings().size());
}

// The notice says that no login log can be read, whoever writes it: a file
// that no process holds open (a writer that opens it for each line) is
// read all the same.
TEST_F(SysLoginLogLifecycleTest, NoticeOnlyWhenNoLoginLogCanBeRead) {
  struct stCase {
    const char* pszName;
    bool bFile;    // /var/log/secure is a regular file, else a directory
    bool bWriter;  // a process holds it open for writing
    bool bNotice;
  };
  const stCase cases[] = {
      {"written file", true, true, false},
      {"file nobody holds open", true, false, false},
      {"no regular file", false, false, true},
  };
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_root.Remove("/var/log");
    if (c.bFile) {
      m_root.WriteFile("/var/log/secure", "");
    } else {
      m_root.MakeDir("/var/log/secure");
    }
    m_host.SetFileWriters(c.bWriter ? vek::CHostHarness::SyslogHostWriters()
                                    : std::vector<vek::stFileWriter>());
    m_capture.Clear();
    m_log.SetEnable(true);
    EXPECT_EQ(c.bNotice ? std::vector<unsigned long>{1} : std::vector<unsigned long>{},
              ConfigErrorCodes());
  }
}

TEST_F(SysLoginLogLifecycleTest, EnablingTwiceRepeatsInitWithOneTimer) {
  m_root.MakeDir("/var/log");  // no login log: each check raises the notice
  m_log.SetEnable(true);
  unsigned long nTimer = m_log.GetTimerId();
  CPcreHolder* pFirstPattern = m_log.SlotByNumber(4)->get();
  m_log.SetEnable(true);
  EXPECT_NE(0u, nTimer);
  EXPECT_EQ(nTimer, m_log.GetTimerId());
  EXPECT_EQ(2u, m_capture.CountLogs("add scdef /var/log"));
  EXPECT_EQ((std::vector<unsigned long>{1, 1}), ConfigErrorCodes());
  EXPECT_NE(pFirstPattern, m_log.SlotByNumber(4)->get());  // compiled afresh

  m_clock.Advance(3600000);  // one re-discovery
  EXPECT_EQ(3u, m_capture.CountLogs("add scdef /var/log"));
  EXPECT_EQ(2u, ConfigErrorCodes().size());  // the hourly run checks nothing
}

TEST_F(SysLoginLogLifecycleTest, DisablingStopsTheTimerAndSkipsLinesWrittenMeanwhile) {
  m_root.WriteFile("/var/log/secure", "");
  m_log.SetEnable(true);
  m_root.AppendFile("/var/log/secure", kFailedLine);
  m_log.ParseRecord();
  ASSERT_EQ(1u, Warnings().size());  // count 1

  m_log.SetEnable(false);
  EXPECT_EQ(0u, m_log.GetTimerId());
  m_root.AppendFile("/var/log/secure", kFailedLine);
  m_log.ParseRecord();  // moves the position past the new line
  m_clock.Advance(3600000);
  EXPECT_EQ(1u, m_capture.CountLogs("add scdef"));  // only the enabling's
  long nSize = static_cast<long>(m_root.ReadFile("/var/log/secure").size());
  EXPECT_EQ(nSize, m_log.GetMonitorFilePositions()["/var/log/secure"]);

  m_log.SetEnable(true);
  m_log.ParseRecord();
  for (int i = 0; i < 4; ++i) m_root.AppendFile("/var/log/secure", kFailedLine);
  m_log.ParseRecord();
  // Counts survived: the skipped line was not counted, so these are 2 to 5
  // and none of them reaches the next reporting count, 6.
  EXPECT_EQ(1u, Warnings().size());
  m_root.AppendFile("/var/log/secure", kFailedLine);
  m_log.ParseRecord();
  ASSERT_EQ(2u, Warnings().size());
  EXPECT_NE(std::string::npos, Warnings()[1].find("\"warn_count\":6"));
}

TEST_F(SysLoginLogLifecycleTest, TimerEventOfAnotherIdDoesNothing) {
  m_root.MakeDir("/var/log");
  m_log.SetEnable(true);
  m_capture.Clear();
  m_log.timeEvent(m_log.GetTimerId() + 1000);
  EXPECT_TRUE(m_capture.LogTexts().empty());
}

TEST_F(SysLoginLogLifecycleTest, TwelveMinuteChecksComeBeforeTheTicksLines) {
  m_root.WriteFile("/var/log/secure", "");
  m_log.SetEnable(true);
  for (int i = 0; i < 7199; ++i) m_log.ParseRecord();
  m_root.WriteFile("/etc/ssh/sshd_config", "Port 2222\n");
  m_root.AppendFile("/var/log/secure", kFailedLine);
  m_log.ParseRecord();
  ASSERT_EQ(1u, Warnings().size());
  EXPECT_NE(std::string::npos, Warnings()[0].find("\"warn_port\":\"2222\""));
}

// Switches delivered over and over while ticks parse a growing file, ports
// are re-read and discovery runs: the source's lock keeps them apart.
TEST_F(SysLoginLogLifecycleTest, SwitchesDuringParsingAreSafe) {
  m_root.WriteFile("/var/log/secure", "");
  m_log.SetEnable(true);
  std::atomic<bool> bDone{false};
  std::thread switches([&] {
    for (int i = 0; i < 200; ++i) m_log.SetEnable(i % 3 != 0);
    m_log.SetEnable(true);
    bDone = true;
  });
  std::thread others([&] {
    while (!bDone) {
      m_log.CheckPort();
      m_log.CleanRecordCache();
      m_log.timeEvent(m_log.GetTimerId());
    }
  });
  int nRounds = 0;
  while (!bDone || nRounds < 50) {
    m_root.AppendFile("/var/log/secure", kFailedLine);
    m_log.ParseRecord();
    ++nRounds;
  }
  switches.join();
  others.join();
  EXPECT_TRUE(m_log.IsEnabled());
  EXPECT_EQ(1u, m_log.GetFailedLoginCount());
}

}  // namespace
