#include "EventCheck/SysLoginLog.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HostCapture.h"
#include "support/TempRoot.h"

namespace {

using Positions = std::map<std::string, long>;

// Discovery of the login logs from the syslog daemon's configuration files,
// read from a private root.
class SysLoginLogDiscoveryTest : public ::testing::Test {
 protected:
  // Runs the three discovery steps in the order the source runs them.
  void Discover() {
    m_log.AddSecureConfFile();
    m_log.AddSecureConfDir();
    m_log.AddSecureDefault();
  }

  // The log lines written by the source, in order.
  std::vector<std::string> SourceLogs() const {
    std::vector<std::string> vecTexts;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      EXPECT_EQ("EventCheck/SysLoginLog", line.strFile) << line.strText;
      EXPECT_EQ(4, line.nLevel) << line.strText;
      vecTexts.push_back(line.strText);
    }
    return vecTexts;
  }

  CTempRoot m_root;
  CHostCapture m_capture;
  CSysLoginLog m_log;
};

struct stRuleCase {
  const char* pszConfig;
  bool bFound;
  const char* pszAction;
};

TEST_F(SysLoginLogDiscoveryTest, FindsTheActionOfTheFirstAuthprivRule) {
  const stRuleCase cases[] = {
      {"authpriv.*\t\t\t/var/log/secure\n", true, "/var/log/secure"},
      {"authpriv.*                /var/log/secure\n", true, "/var/log/secure"},
      {"  \tauthpriv.* \t /var/log/secure  \r\n", true, "/var/log/secure"},
      {"auth,authpriv.*\t/var/log/auth.log\n", true, "/var/log/auth.log"},
      {"authpriv.*  -/var/log/secure\n", true, "-/var/log/secure"},
      {"authpriv.*  @loghost:514\n", true, "@loghost:514"},
      {"authpriv.*  /var/log/secure #word\n", true, "/var/log/secure#word"},
      {"authpriv.*\n", true, ""},
      // catch-all rules excluding the facility, and any other "none"
      {"*.info;mail.none;authpriv.none;cron.none\t/var/log/messages\n", false, ""},
      {"authpriv.*  /var/log/nonesuch\n", false, ""},
      // comments
      {"#authpriv.*  /var/log/secure\n", false, ""},
      {"   # authpriv.*  /var/log/secure\n", false, ""},
      {"local7.* /var/log/boot.log # authpriv.* /var/log/secure\n", false, ""},
      {"cron.*;#authpriv.*\t/var/log/secure\n", false, ""},
      // the word outside the selector, or not in lower case
      {"mail.*  /var/log/authpriv.log\n", false, ""},
      {"AUTHPRIV.*  /var/log/secure\n", false, ""},
      // lines that do not qualify do not stop the search; the first rule wins
      {"# rules\n\nmail.* /var/log/authpriv.log\n*.info;authpriv.none /var/log/messages\n"
       "authpriv.* /var/log/secure\nauthpriv.* /var/log/second\n",
       true, "/var/log/secure"},
      {"", false, ""},
      {"\n  \n\t\n", false, ""},
  };
  for (const stRuleCase& c : cases) {
    SCOPED_TRACE(c.pszConfig);
    m_root.WriteFile("/etc/rsyslog.conf", c.pszConfig);
    std::string strAction;
    EXPECT_EQ(c.bFound, m_log.ParseLogConfFile("/etc/rsyslog.conf", strAction));
    EXPECT_EQ(c.pszAction, strAction);
  }
}

TEST_F(SysLoginLogDiscoveryTest, MissingConfigurationFileFindsNothing) {
  std::string strAction;
  EXPECT_FALSE(m_log.ParseLogConfFile("/etc/rsyslog.conf", strAction));
  EXPECT_EQ("", strAction);
  m_root.MakeDir("/etc/rsyslog.conf");  // not a readable file either
  EXPECT_FALSE(m_log.ParseLogConfFile("/etc/rsyslog.conf", strAction));
  m_log.AddSecureConfFile();
  EXPECT_TRUE(m_log.GetMonitorFilePositions().empty());
  EXPECT_TRUE(m_capture.Logs().empty());
}

TEST_F(SysLoginLogDiscoveryTest, BothConfigurationFilesContribute) {
  m_root.WriteFile("/etc/syslog.conf", "authpriv.*\t/var/log/one\n");
  m_root.WriteFile("/etc/rsyslog.conf", "authpriv.*\t/var/log/two\n");
  m_log.AddSecureConfFile();
  EXPECT_EQ((Positions{{"/var/log/one", 0}, {"/var/log/two", 0}}), m_log.GetMonitorFilePositions());
  EXPECT_EQ((std::vector<std::string>{"log conf file path -> /var/log/one",
                                      "log conf file path -> /var/log/two"}),
            SourceLogs());
}

TEST_F(SysLoginLogDiscoveryTest, RuleWithoutActionAddsNothing) {
  m_root.WriteFile("/etc/rsyslog.conf", "authpriv.*   \n");
  m_log.AddSecureConfFile();
  EXPECT_TRUE(m_log.GetMonitorFilePositions().empty());
  EXPECT_TRUE(m_capture.Logs().empty());
}

TEST_F(SysLoginLogDiscoveryTest, DirectoryStepAddsBothNamesBesideTheConfiguredLog) {
  m_root.WriteFile("/srv/logs/authlog", "x\n");
  m_root.WriteFile("/etc/syslog.conf", "authpriv.*\t/srv/logs/authlog\n");
  m_log.AddSecureConfDir();
  EXPECT_EQ((Positions{{"/srv/logs/auth.log", 0}, {"/srv/logs/secure", 0}}),
            m_log.GetMonitorFilePositions());
  EXPECT_EQ((std::vector<std::string>{"add ascdir logdir -> /srv/logs"}), SourceLogs());
}

TEST_F(SysLoginLogDiscoveryTest, DirectoryComesFromTheFirstFileNamingAnExistingLog) {
  struct stDirCase {
    const char* pszSyslog;  // null: no /etc/syslog.conf
    const char* pszRsyslog;
    bool bFound;
    const char* pszDir;
  };
  const stDirCase cases[] = {
      {"authpriv.* /srv/a/log\n", "authpriv.* /srv/b/log\n", true, "/srv/a"},
      {"authpriv.* /srv/missing/log\n", "authpriv.* /srv/b/log\n", true, "/srv/b"},
      {nullptr, "authpriv.* /srv/b/log\n", true, "/srv/b"},
      {"authpriv.* -/srv/a/log\n", nullptr, false, "untouched"},
      {"authpriv.*\n", "authpriv.* /srv/missing/log\n", false, "untouched"},
      {nullptr, nullptr, false, "untouched"},
  };
  m_root.WriteFile("/srv/a/log", "");
  m_root.WriteFile("/srv/b/log", "");
  for (const stDirCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszSyslog ? c.pszSyslog : "-") + " | " +
                 (c.pszRsyslog ? c.pszRsyslog : "-"));
    m_root.Remove("/etc");
    if (c.pszSyslog != nullptr) m_root.WriteFile("/etc/syslog.conf", c.pszSyslog);
    if (c.pszRsyslog != nullptr) m_root.WriteFile("/etc/rsyslog.conf", c.pszRsyslog);
    std::string strDir = "untouched";
    EXPECT_EQ(c.bFound, m_log.GetLogDir(strDir));
    EXPECT_EQ(c.pszDir, strDir);
  }
}

TEST_F(SysLoginLogDiscoveryTest, MinusMarkedActionNamesNoFileForTheDirectoryStep) {
  m_root.WriteFile("/var/log/secure", "");
  m_root.WriteFile("/etc/rsyslog.conf", "authpriv.*\t-/var/log/secure\n");
  m_log.AddSecureConfFile();
  m_log.AddSecureConfDir();
  EXPECT_EQ((Positions{{"-/var/log/secure", 0}}), m_log.GetMonitorFilePositions());
  EXPECT_EQ((std::vector<std::string>{"log conf file path -> -/var/log/secure"}), SourceLogs());
}

TEST_F(SysLoginLogDiscoveryTest, DefaultsNeedTheLogDirectory) {
  m_log.AddSecureDefault();
  EXPECT_TRUE(m_log.GetMonitorFilePositions().empty());
  EXPECT_TRUE(m_capture.Logs().empty());

  m_root.MakeDir("/var/log");
  Discover();
  EXPECT_EQ((Positions{{"/var/log/auth.log", 0}, {"/var/log/secure", 0}}),
            m_log.GetMonitorFilePositions());
  EXPECT_EQ((std::vector<std::string>{"add scdef /var/log"}), SourceLogs());
}

// No /etc/syslog.conf, an existing /var/log/secure, no /var/log/auth.log and
// an rsyslog rule naming /var/log/secure.
TEST_F(SysLoginLogDiscoveryTest, RsyslogRuleWithExistingSecureLog) {
  const std::string strSecure(1000, 'x');
  m_root.WriteFile("/var/log/secure", strSecure);
  m_root.WriteFile("/etc/rsyslog.conf",
                   "*.info;mail.none;authpriv.none;cron.none                /var/log/messages\n"
                   "authpriv.*                                              /var/log/secure\n");
  Discover();
  EXPECT_EQ((Positions{{"/var/log/auth.log", 0}, {"/var/log/secure", 1000}}),
            m_log.GetMonitorFilePositions());
  EXPECT_EQ((std::vector<std::string>{
                "log conf file path -> /var/log/secure",
                "file /var/log/secure start pos:1000",
                "add ascdir logdir -> /var/log",
                "add scdef /var/log",
            }),
            SourceLogs());

  // A later run adds nothing and keeps the positions, though the file grew.
  m_root.AppendFile("/var/log/secure", "more\n");
  m_capture.Clear();
  Discover();
  EXPECT_EQ((Positions{{"/var/log/auth.log", 0}, {"/var/log/secure", 1000}}),
            m_log.GetMonitorFilePositions());
  EXPECT_EQ((std::vector<std::string>{
                "log conf file path -> /var/log/secure",
                "add ascdir logdir -> /var/log",
                "add scdef /var/log",
            }),
            SourceLogs());
}

TEST_F(SysLoginLogDiscoveryTest, AddedPathsStayWhenTheRuleChanges) {
  m_root.WriteFile("/etc/rsyslog.conf", "authpriv.* /srv/old\n");
  Discover();
  m_root.WriteFile("/etc/rsyslog.conf", "authpriv.* /srv/new\n");
  Discover();
  EXPECT_EQ((Positions{{"/srv/new", 0}, {"/srv/old", 0}}), m_log.GetMonitorFilePositions());
}

}  // namespace
