/*
 * Tests how the sshd ports and the MaxAuthTries limit are read from a configuration written into a
 * private root, and when CheckPort logs them. The table tests rewrite the file for each case and
 * compare the values that come out. The other tests call CheckPort repeatedly on one source,
 * because it keeps the last settings and logs only what changed. When no port is found the port is
 * 22, and without a usable limit the limit is 6.
 */
#include "EventCheck/SysLoginLog.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vek/MutexLockUtil.h"
#include "support/HostCapture.h"
#include "support/TempRoot.h"

namespace {

const char kSshdConfig[] = "/etc/ssh/sshd_config";

// The sshd ports, read from the sshd configuration in a private root.
class SysLoginLogPortTest : public ::testing::Test {
 protected:
  // The source's GetSSHPort, with the source lock held as it asks.
  bool GetSSHPort(std::string& strPort, std::string& strPortList) {
    // Held until the return. The tests call CheckPort without this lock.
    vek::CMutexLockUtil guard(m_log.SourceLock());
    return m_log.GetSSHPort(strPort, strPortList);
  }

  // The "get ssh port" log lines so far.
  std::vector<std::string> PortLogs() const {
    std::vector<std::string> vecTexts;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      if (line.strText.find("get ssh port:") == std::string::npos) continue;
      // Checked here so that every test that looks at port lines also pins their level and source
      // file.
      EXPECT_EQ(4, line.nLevel);
      EXPECT_EQ("EventCheck/SysLoginLog", line.strFile);
      vecTexts.push_back(line.strText);
    }
    return vecTexts;
  }

  // Declared first, so the private root exists before the source is built and is removed after it
  // is gone.
  CTempRoot m_root;
  CHostCapture m_capture;
  CSysLoginLog m_log;
};

// bFound is the return value of GetSSHPort. When it is false the port and the list still hold the
// default "22".
struct stPortCase {
  const char* pszConfig;
  const char* pszPort;
  const char* pszPortList;
  bool bFound;
};

// "Port N\n" for N = nFirst, nFirst + 1, ... , nCount lines.
std::string PortLines(int nFirst, int nCount) {
  std::string strConfig;
  for (int i = 0; i < nCount; ++i) strConfig += "Port " + std::to_string(nFirst + i) + "\n";
  return strConfig;
}

// The keyword is matched with its case and needs a blank after it, so "port 2222" and "Port\t2222"
// are not found. The value is taken as text: "Port abc" counts as found.
TEST_F(SysLoginLogPortTest, ReadsPortsFromSshdConfig) {
  // Twelve lines give eleven ports: a line is still read while ten are collected, so 2211 is taken
  // and 2212 is not.
  const std::string strTwelve = PortLines(2201, 12);
  // Ten ports are collected when the line with two is reached, so both are added, making twelve,
  // and 2213 on the next line is left out.
  const std::string strTenThenTwoOnALine =
      PortLines(2201, 10) + "Port 2211 Port 2212\n" + PortLines(2213, 1);
  const stPortCase cases[] = {
      {"", "22", "22", false},
      {"#Port 2222\n", "22", "22", false},
      {"   # Port 2222\n", "22", "22", false},
      {"Port 2222\nPort 22\n", "2222", "2222,22", true},
      {"Port 2222   # admin\n", "2222", "2222", true},
      {"port 2222\n", "22", "22", false},
      {"Port\t2222\n", "22", "22", false},
      {"\t Port 2222\t\r\n", "2222", "2222", true},
      {"Port 2222\t3333\n", "2222", "2222", true},
      {"Port 2222 Port 2223\n", "2222", "2222,2223", true},
      {"Port  2222\n", "2222", "2222", true},  // the host's split drops empty pieces
      {"Port\nPort \n", "22", "22", false},
      {"AddressFamily any # Port 2222\n", "22", "22", false},
      {"ListenAddress 0.0.0.0:2200\nPort 2222\n\n\nPort 2223\n", "2222", "2222,2223", true},
      {"Port abc\n", "abc", "abc", true},
      {strTwelve.c_str(), "2201", "2201,2202,2203,2204,2205,2206,2207,2208,2209,2210,2211", true},
      // The count is checked before each line: a line is always finished.
      {strTenThenTwoOnALine.c_str(), "2201",
       "2201,2202,2203,2204,2205,2206,2207,2208,2209,2210,2211,2212", true},
  };
  for (const stPortCase& c : cases) {
    SCOPED_TRACE(c.pszConfig);
    m_root.WriteFile(kSshdConfig, c.pszConfig);
    // Shows that both outputs are overwritten, also when no port is found.
    std::string strPort = "stale", strPortList = "stale";
    EXPECT_EQ(c.bFound, GetSSHPort(strPort, strPortList));
    EXPECT_EQ(c.pszPort, strPort);
    EXPECT_EQ(c.pszPortList, strPortList);
  }
}

TEST_F(SysLoginLogPortTest, MissingConfigurationGivesTheDefault) {
  std::string strPort, strPortList;
  EXPECT_FALSE(GetSSHPort(strPort, strPortList));
  EXPECT_EQ("22", strPort);
  EXPECT_EQ("22", strPortList);
}

TEST_F(SysLoginLogPortTest, CheckPortLogsOnlyWhenTheListChanges) {
  // The number starts at the default while the list starts empty. That is why the first CheckPort
  // sees a change even if it finds only the default.
  EXPECT_EQ(22, m_log.GetSshdSettings().nPort);
  EXPECT_EQ("", m_log.GetSshdSettings().strPortList);

  m_log.CheckPort();  // no configuration: the first call always logs
  EXPECT_EQ((std::vector<std::string>{"get ssh port:22, port_list:22"}), PortLogs());
  EXPECT_EQ("22", m_log.GetSshdSettings().strPort);
  EXPECT_EQ("22", m_log.GetSshdSettings().strPortList);
  EXPECT_EQ(22, m_log.GetSshdSettings().nPort);

  m_root.WriteFile(kSshdConfig, "Port 2222\nPort 22\n");
  m_log.CheckPort();
  m_log.CheckPort();  // unchanged: no log line
  EXPECT_EQ((std::vector<std::string>{"get ssh port:22, port_list:22",
                                      "get ssh port:2222, port_list:2222,22"}),
            PortLogs());
  EXPECT_EQ("2222", m_log.GetSshdSettings().strPort);
  EXPECT_EQ("2222,22", m_log.GetSshdSettings().strPortList);
  // The number comes from the first port of the list.
  EXPECT_EQ(2222, m_log.GetSshdSettings().nPort);

  // Not a number: the text is carried, the number keeps its last good value.
  m_root.WriteFile(kSshdConfig, "Port abc\n");
  m_log.CheckPort();
  EXPECT_EQ("get ssh port:abc, port_list:abc", PortLogs().back());
  EXPECT_EQ("abc", m_log.GetSshdSettings().strPort);
  EXPECT_EQ("abc", m_log.GetSshdSettings().strPortList);
  EXPECT_EQ(2222, m_log.GetSshdSettings().nPort);

  // No range check.
  m_root.WriteFile(kSshdConfig, "Port 99999\n");
  m_log.CheckPort();
  EXPECT_EQ(99999, m_log.GetSshdSettings().nPort);

  m_root.Remove(kSshdConfig);
  m_log.CheckPort();
  EXPECT_EQ("get ssh port:22, port_list:22", PortLogs().back());
  EXPECT_EQ(22, m_log.GetSshdSettings().nPort);
  // One line for each change: 22, then 2222 with 22, abc, 99999, and 22 again.
  EXPECT_EQ(5u, PortLogs().size());
}

// A configuration that cannot be read (over 1 MiB, a directory) names no
// port, and says so once while it stays that way.
TEST_F(SysLoginLogPortTest, ConfigurationThatIsNotReadIsSaidOnce) {
  auto problems = [this] {
    std::vector<std::string> vecTexts;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      // Level 3 is used for a configuration that could not be read; the port lines have level 4.
      if (line.nLevel == 3) vecTexts.push_back(line.strText);
    }
    return vecTexts;
  };
  std::string strLarge = "Port 2222\n";
  // One byte over the limit. The valid Port line comes first, so getting 22 shows that the whole
  // file is refused rather than read in part.
  strLarge.resize(1048577, '#');
  m_root.WriteFile(kSshdConfig, strLarge);
  m_log.CheckPort();
  m_log.CheckPort();
  EXPECT_EQ("22", m_log.GetSshdSettings().strPortList);
  EXPECT_EQ(std::vector<std::string>{"sshd config /etc/ssh/sshd_config not read: larger than "
                                     "1048576 bytes, port 22 assumed"},
            problems());

  // Exactly 1 MiB is still read. This success also ends the earlier problem, so the next one is
  // reported anew.
  strLarge.resize(1048576);
  m_root.WriteFile(kSshdConfig, strLarge);
  m_log.CheckPort();
  EXPECT_EQ("2222", m_log.GetSshdSettings().strPortList);

  m_root.Remove(kSshdConfig);
  m_root.MakeDir(kSshdConfig);
  m_log.CheckPort();
  m_log.CheckPort();
  EXPECT_EQ("22", m_log.GetSshdSettings().strPortList);
  // Four failed checks gave two lines, one for each run of failures.
  EXPECT_EQ(2u, problems().size());
  EXPECT_EQ("sshd config /etc/ssh/sshd_config cannot be read, port 22 assumed", problems().back());
}

// sshd's limit of attempts per connection, read as sshd reads it: any case,
// blanks or "=", the first value wins, a Match block's value is not global.
TEST_F(SysLoginLogPortTest, ReadsMaxAuthTriesWithThePorts) {
  // Port collection stops at eleven, but the limit behind the port lines must still be found.
  const std::string strManyPorts = PortLines(2201, 12) + "MaxAuthTries 2\n";
  // Values from 1 to 1000 are accepted, and others give 6. An unusable first value still counts as
  // the first: after "many" the later 9 is not taken.
  const std::pair<std::string, int> cases[] = {
      {"", 6},
      {"MaxAuthTries 3\n", 3},
      {"maxauthtries=4\n", 4},
      {"MAXAUTHTRIES = 5\n", 5},
      {"\t MaxAuthTries\t7   # seven\r\n", 7},
      {"#MaxAuthTries 3\n", 6},
      {"MaxAuthTries 3\nMaxAuthTries 9\n", 3},
      {"MaxAuthTries many\nMaxAuthTries 9\n", 6},
      {"MaxAuthTries 0\n", 6},
      {"MaxAuthTries 1001\n", 6},
      {"MaxAuthTries 1000\n", 1000},
      {"MaxAuthTriesX 3\n", 6},
      {"MaxAuthTries\n", 6},
      {"Port 2222\nMatch User bob\n  MaxAuthTries 2\n", 6},
      {"MaxAuthTries 4\nMatch User bob\n  MaxAuthTries 2\n", 4},
      {strManyPorts, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    m_root.WriteFile(kSshdConfig, c.first);
    std::string strPort, strPortList, strProblem;
    // Outside the accepted range, so a value that was not written would show.
    int nMaxAuthTries = -1;
    CSshdConfigReader::ReadPorts(kSshdConfig, strPort, strPortList, nMaxAuthTries, strProblem);
    EXPECT_EQ(c.second, nMaxAuthTries);
    // The same source runs through all cases, so each value has to replace the one before.
    m_log.CheckPort();
    EXPECT_EQ(c.second, m_log.GetSshdSettings().nMaxAuthTries);
  }
  m_root.Remove(kSshdConfig);
  m_log.CheckPort();
  EXPECT_EQ(6, m_log.GetSshdSettings().nMaxAuthTries);

  // A change is logged once.
  m_capture.Clear();
  m_root.WriteFile(kSshdConfig, "MaxAuthTries 3\n");
  m_log.CheckPort();
  m_log.CheckPort();
  EXPECT_EQ(1u, m_capture.CountLogs("sshd max auth tries:3"));
}

TEST_F(SysLoginLogPortTest, FirstCheckLogsEvenWhenTheFirstPortIsNotANumber) {
  m_root.WriteFile(kSshdConfig, "Port ssh\n");
  m_log.CheckPort();
  EXPECT_EQ((std::vector<std::string>{"get ssh port:ssh, port_list:ssh"}), PortLogs());
  // The text "ssh" gives no number, so the initial 22 stays.
  EXPECT_EQ(22, m_log.GetSshdSettings().nPort);
}

}  // namespace
