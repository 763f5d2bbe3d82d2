/*
 * Checks how the source finds the login logs to watch: it writes syslog configurations into a
 * private root, runs the discovery steps and compares the watched files, their start positions and
 * the log lines. The first step adds the files that authpriv rules name, the second adds secure
 * and auth.log beside a configured log that exists, and the third adds the same two names in
 * /var/log if that directory is there. Added paths build up in the source, so tests that go
 * through several layouts use a new source for each. Findings are logged at level 4, problems in
 * the configuration at level 3.
 */
#include "EventCheck/SysLoginLog.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vek/MutexLockUtil.h"
#include "EventCheck/LoginLogDiscovery.h"
#include "EventCheck/SyslogConfReader.h"
#include "CrackProtocolSender.h"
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
    // One guard spans the three steps, which are called on the source itself because the wrappers
    // below each take this lock on their own.
    vek::CMutexLockUtil guard(m_log.SourceLock());
    m_log.AddSecureConfFile();
    m_log.AddSecureConfDir();
    m_log.AddSecureDefault();
  }

  // The source's discovery steps, each with the source lock held as they
  // ask.
  void AddSecureConfFile() {
    vek::CMutexLockUtil guard(m_log.SourceLock());
    m_log.AddSecureConfFile();
  }
  void AddSecureConfDir() {
    vek::CMutexLockUtil guard(m_log.SourceLock());
    m_log.AddSecureConfDir();
  }
  void AddSecureDefault() {
    vek::CMutexLockUtil guard(m_log.SourceLock());
    m_log.AddSecureDefault();
  }
  // True when a rule naming a file was found, with its path in strAction. The tests expect the
  // string to stay empty otherwise.
  bool ParseLogConfFile(const std::string& strConfPath, std::string& strAction) {
    vek::CMutexLockUtil guard(m_log.SourceLock());
    return m_log.ParseLogConfFile(strConfPath, strAction);
  }
  // Gives the directory of the first configured log that exists; on false strDir keeps what it
  // held.
  bool GetLogDir(std::string& strDir) {
    vek::CMutexLockUtil guard(m_log.SourceLock());
    return m_log.GetLogDir(strDir);
  }

  // The log lines of the given level written by the source, in order.
  std::vector<std::string> SourceLogs(int nLevel = 4) const {
    std::vector<std::string> vecTexts;
    for (const CHostCapture::stLogLine& line : m_capture.Logs()) {
      // Stands before the level filter, so a line from any other file fails the test whatever its
      // level.
      EXPECT_EQ("EventCheck/SysLoginLog", line.strFile) << line.strText;
      if (line.nLevel == nLevel) vecTexts.push_back(line.strText);
    }
    return vecTexts;
  }

  // The root is set up before the source is constructed and removed after it, because members are
  // built in this order and destroyed in reverse.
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
  // A plain path ends at a semicolon, which starts the template name. Unescaped blanks are dropped
  // and the text after them is kept, so "/var/log/secure #word" gives "/var/log/secure#word",
  // while an escaped blank stays in the path. A "none" anywhere in the line rules it out, even
  // inside the path, as with /var/log/nonesuch. An action block counts only when it is closed and
  // its values are quoted.
  const stRuleCase cases[] = {
      {"authpriv.*\t\t\t/var/log/secure\n", true, "/var/log/secure"},
      {"authpriv.*                /var/log/secure\n", true, "/var/log/secure"},
      {"  \tauthpriv.* \t /var/log/secure  \r\n", true, "/var/log/secure"},
      {"auth,authpriv.*\t/var/log/auth.log\n", true, "/var/log/auth.log"},
      // the mark for writing without a sync is no part of the path
      {"authpriv.*  -/var/log/secure\n", true, "/var/log/secure"},
      {"authpriv.*  /var/log/my\\ auth.log\n", true, "/var/log/my auth.log"},
      {"authpriv.*  /var/log/secure;RSYSLOG_TraditionalFileFormat\n", true, "/var/log/secure"},
      {"authpriv.*  /var/log/secure #word\n", true, "/var/log/secure#word"},
      // actions that are no file are passed over
      {"authpriv.*  @loghost:514\n", false, ""},
      {"authpriv.*  @@loghost:514\nauthpriv.* /var/log/secure\n", true, "/var/log/secure"},
      {"authpriv.*  ?SecureFile\n", false, ""},
      {"authpriv.*  |/run/pipe\n", false, ""},
      {"authpriv.*  root,admin\n", false, ""},
      {"authpriv.*\n", false, ""},
      // action blocks, on one line or several
      {"authpriv.* action(type=\"omfile\" file=\"/var/log/auth.log\")\n", true,
       "/var/log/auth.log"},
      {"authpriv.*\taction(Type=\"omfile\"  # the login log\n"
       "                 File=\"/var/log/my log\"\n   fileMode=\"0640\")\n",
       true, "/var/log/my log"},
      {"authpriv.* action (type=\"omfwd\" target=\"loghost\")\n"
       "authpriv.* action(type=\"omfile\" file=\"/var/log/secure\")\n",
       true, "/var/log/secure"},
      {"authpriv.* action(type=\"omfile\" dynaFile=\"PerHost\")\n", false, ""},
      {"authpriv.* action(type=\"omfile\" file=\"/var/log/secure\"\n", false, ""},
      {"authpriv.* action(type=omfile file=/var/log/secure)\n", false, ""},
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
    // Overwrites the one configuration file, so a case sees nothing of the case before it.
    m_root.WriteFile("/etc/rsyslog.conf", c.pszConfig);
    std::string strAction;
    EXPECT_EQ(c.bFound, ParseLogConfFile("/etc/rsyslog.conf", strAction));
    // Compared for failing cases too: a rule that was passed over must not leave its text behind.
    EXPECT_EQ(c.pszAction, strAction);
  }
}

TEST_F(SysLoginLogDiscoveryTest, MissingConfigurationFileFindsNothing) {
  std::string strAction;
  EXPECT_FALSE(ParseLogConfFile("/etc/rsyslog.conf", strAction));
  EXPECT_EQ("", strAction);
  // Now the path exists but is a directory, which must end the same way as a missing file.
  m_root.MakeDir("/etc/rsyslog.conf");  // not a readable file either
  EXPECT_FALSE(ParseLogConfFile("/etc/rsyslog.conf", strAction));
  AddSecureConfFile();
  EXPECT_TRUE(m_log.GetMonitorFilePositions().empty());
  // A host without any syslog configuration is no problem, so nothing is logged at any level.
  EXPECT_TRUE(m_capture.Logs().empty());
}

TEST_F(SysLoginLogDiscoveryTest, BothConfigurationFilesContribute) {
  m_root.WriteFile("/etc/syslog.conf", "authpriv.*\t/var/log/one\n");
  m_root.WriteFile("/etc/rsyslog.conf", "authpriv.*\t/var/log/two\n");
  AddSecureConfFile();
  // Neither log exists, so both start at 0. The map sorts its paths and cannot show the reading
  // order; the log lines below do, with /etc/syslog.conf first.
  EXPECT_EQ((Positions{{"/var/log/one", 0}, {"/var/log/two", 0}}), m_log.GetMonitorFilePositions());
  EXPECT_EQ((std::vector<std::string>{"log conf file path -> /var/log/one",
                                      "log conf file path -> /var/log/two"}),
            SourceLogs());
}

// Rules whose action names no file add nothing; each is logged once in a
// discovery run, though the run reads the file more than once.
TEST_F(SysLoginLogDiscoveryTest, RulesThatNameNoFileAreLoggedOncePerDiscovery) {
  // The sender is created before the source is enabled and removed after it is disabled, so it is
  // there for as long as the source runs.
  CSingleton<CCrackProtocolSender>::NewInstance();
  m_root.WriteFile("/etc/rsyslog.conf",
                   "authpriv.*   \n"
                   "authpriv.*\t@loghost:514\n"
                   "authpriv.* action(type=\"omfile\" dynaFile=\"PerHost\")\n");
  // The number after the file name is the line of the rule, counted from 1.
  const std::vector<std::string> vecProblems = {
      "syslog conf /etc/rsyslog.conf:1: authpriv rule without an action",
      "syslog conf /etc/rsyslog.conf:2: authpriv action is not a file, not monitored: "
      "@loghost:514",
      "syslog conf /etc/rsyslog.conf:3: authpriv action writes a file named by a template, not "
      "monitored",
  };
  // Enabling runs a discovery at once, which is why the problems are already logged on the next
  // lines.
  m_log.SetEnable(true);
  EXPECT_TRUE(m_log.GetMonitorFilePositions().empty());
  EXPECT_EQ(vecProblems, SourceLogs(3));
  m_capture.Clear();
  // The same three lines come again: what has been logged is remembered within one run, not from
  // run to run.
  m_log.timeEvent(m_log.GetTimerId());  // the hourly run
  EXPECT_EQ(vecProblems, SourceLogs(3));
  m_log.SetEnable(false);
  CSingleton<CCrackProtocolSender>::RemoveInstance();
}

// Includes are followed where they stand, in name order; the first rule
// that names a file wins, and what cannot be followed is said.
TEST_F(SysLoginLogDiscoveryTest, FollowsIncludesOfTheConfigurationFixtures) {
  struct stFixtureCase {
    const char* pszFixture;  // a directory of tests/data/syslog: the root's files
    const char* pszAction;
    std::vector<std::string> vecProblems;
  } const cases[] = {
      {"debian-includes",
       "/var/log/auth.log",
       {"syslog conf /etc/rsyslog.d/10-forward.conf:2: authpriv action is not a file, not "
        "monitored: @@loghost.example:514"}},
      {"rainerscript",
       "/srv/log/secure",
       {"syslog conf /etc/rsyslog.d/10-remote.conf:1: authpriv action(type=\"omfwd\") is not a "
        "file, not monitored",
        "syslog conf /etc/rsyslog.d/extra/template.conf:1: authpriv action writes a file named "
        "by a template, not monitored"}},
      {"include-loop",
       "/var/log/secure",
       {"syslog conf /etc/rsyslog.d/a.conf:1: include of /etc/rsyslog.conf loops, not followed",
        "syslog conf /etc/rsyslog.d/b.conf:1: include of /etc/rsyslog.d/b.conf loops, not "
        "followed",
        "syslog conf /etc/rsyslog.conf:2: included file /etc/rsyslog.d/missing.conf not found"}},
  };
  for (const stFixtureCase& c : cases) {
    SCOPED_TRACE(c.pszFixture);
    // Files of the previous fixture would otherwise remain and be picked up by the includes of the
    // next.
    m_root.Remove("/etc");
    const std::filesystem::path fixture =
        std::filesystem::path(CRACK_TEST_DATA_DIR) / "syslog" / c.pszFixture;
    // Copying a directory onto an existing one copies its contents, so the fixture's etc lands
    // directly under the root.
    std::filesystem::copy(fixture, m_root.Dir(), std::filesystem::copy_options::recursive);
    CSysLoginLog log;
    m_capture.Clear();
    std::string strAction;
    // Held until the end of the pass. The wrappers lock and query m_log, so they cannot be used
    // for this local source.
    vek::CMutexLockUtil guard(log.SourceLock());
    EXPECT_TRUE(log.ParseLogConfFile("/etc/rsyslog.conf", strAction));
    EXPECT_EQ(c.pszAction, strAction);
    // Problems are logged even though a usable rule was found in the end. In the loop fixture the
    // refused includes are skipped and reading goes on behind them, up to the rule for
    // /var/log/secure.
    EXPECT_EQ(c.vecProblems, SourceLogs(3));
  }
}

// Include depth, file size and the number of files read are bounded; what
// lies beyond is said, not read.
TEST_F(SysLoginLogDiscoveryTest, IncludesAndFilesAreBounded) {
  // /etc/rsyslog.conf includes /etc/d1.conf, which includes /etc/d2.conf ...
  auto chain = [this](int nFiles, const std::string& strLast) {
    // A longer chain from an earlier call would leave extra files behind.
    m_root.Remove("/etc");
    // The first include uses a relative name and the old directive, the others an absolute path in
    // the newer form, so the chain holds only if both are followed.
    m_root.WriteFile("/etc/rsyslog.conf", "$IncludeConfig d1.conf\n");
    // With nFiles 3, d1 includes d2 and d2 includes d3; the last file, written after the loop,
    // holds strLast instead of an include.
    for (int i = 1; i < nFiles; ++i) {
      m_root.WriteFile("/etc/d" + std::to_string(i) + ".conf",
                       "include(file=\"/etc/d" + std::to_string(i + 1) + ".conf\")\n");
    }
    m_root.WriteFile("/etc/d" + std::to_string(nFiles) + ".conf", strLast);
  };
  std::string strAction;
  // A chain of exactly the permitted depth is read to its end without a complaint.
  chain(CSyslogConfReader::kMaxDepth, "authpriv.* /var/log/deep\n");
  EXPECT_TRUE(ParseLogConfFile("/etc/rsyslog.conf", strAction));
  EXPECT_EQ("/var/log/deep", strAction);
  EXPECT_TRUE(SourceLogs(3).empty());

  chain(CSyslogConfReader::kMaxDepth + 1, "authpriv.* /var/log/deeper\n");
  // Still holds /var/log/deep from the first chain, which would hide whether the failing call
  // wrote anything.
  strAction.clear();
  EXPECT_FALSE(ParseLogConfFile("/etc/rsyslog.conf", strAction));
  EXPECT_EQ("", strAction);
  // d8.conf is read and its include of d9.conf refused, so this text holds only while kMaxDepth is
  // 8; a new limit needs new names here.
  EXPECT_EQ(std::vector<std::string>{"syslog conf /etc/d8.conf:1: include of /etc/d9.conf "
                                     "nested too deep, not followed"},
            SourceLogs(3));

  m_capture.Clear();
  m_root.Remove("/etc");
  // The first line is one comment as long as the limit, and the rest takes the file 15 bytes over
  // it. The rule itself is valid, so it would be found if the file were read after all.
  m_root.WriteFile("/etc/rsyslog.conf",
                   std::string(CSyslogConfReader::kMaxFileSize, '#') + "\nauthpriv.* /x\n");
  EXPECT_FALSE(ParseLogConfFile("/etc/rsyslog.conf", strAction));
  EXPECT_EQ(std::vector<std::string>{"syslog conf /etc/rsyslog.conf: not read, larger than "
                                     "1048576 bytes"},
            SourceLogs(3));

  // Many files each with a bad rule: a bounded number of lines says so.
  m_capture.Clear();
  m_root.Remove("/etc");
  m_root.WriteFile("/etc/rsyslog.conf", "$IncludeConfig /etc/rsyslog.d/*.conf\n");
  // Names from 1000 to 1199 have equal length, so name order is number order and 1000.conf
  // supplies the first problem.
  for (int i = 0; i < 200; ++i) {
    m_root.WriteFile("/etc/rsyslog.d/" + std::to_string(1000 + i) + ".conf", "authpriv.* @h\n");
  }
  EXPECT_FALSE(ParseLogConfFile("/etc/rsyslog.conf", strAction));
  std::vector<std::string> vecProblems = SourceLogs(3);
  // 32 problems are written out and one closing line gives the number of the rest. 32 and 96 make
  // 128, fewer than the 200 files, because the number of files read is limited as well.
  ASSERT_EQ(33u, vecProblems.size());
  EXPECT_EQ(
      "syslog conf /etc/rsyslog.d/1000.conf:1: authpriv action is not a file, not "
      "monitored: @h",
      vecProblems[0]);
  EXPECT_EQ("syslog conf 96 more problems in /etc/rsyslog.conf and its includes",
            vecProblems.back());
}

TEST_F(SysLoginLogDiscoveryTest, DirectoryStepAddsBothNamesBesideTheConfiguredLog) {
  m_root.WriteFile("/srv/logs/authlog", "x\n");
  m_root.WriteFile("/etc/syslog.conf", "authpriv.*\t/srv/logs/authlog\n");
  // Only the directory step runs, so the configured authlog is not added itself; that is the first
  // step's work. The two names are added although neither file exists.
  AddSecureConfDir();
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
  // In the second case the rule in /etc/syslog.conf is valid but its log is missing, so the search
  // goes on to /etc/rsyslog.conf. In the fourth the minus has to be taken off before the file is
  // looked for.
  const stDirCase cases[] = {
      {"authpriv.* /srv/a/log\n", "authpriv.* /srv/b/log\n", true, "/srv/a"},
      {"authpriv.* /srv/missing/log\n", "authpriv.* /srv/b/log\n", true, "/srv/b"},
      {nullptr, "authpriv.* /srv/b/log\n", true, "/srv/b"},
      {"authpriv.* -/srv/a/log\n", nullptr, true, "/srv/a"},
      {"authpriv.*\n", "authpriv.* /srv/missing/log\n", false, "untouched"},
      {nullptr, nullptr, false, "untouched"},
  };
  m_root.WriteFile("/srv/a/log", "");
  m_root.WriteFile("/srv/b/log", "");
  for (const stDirCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszSyslog ? c.pszSyslog : "-") + " | " +
                 (c.pszRsyslog ? c.pszRsyslog : "-"));
    // Without this a null entry would find the file of the case before.
    m_root.Remove("/etc");
    if (c.pszSyslog != nullptr) m_root.WriteFile("/etc/syslog.conf", c.pszSyslog);
    if (c.pszRsyslog != nullptr) m_root.WriteFile("/etc/rsyslog.conf", c.pszRsyslog);
    // A marker value: finding it again after a false result shows that the parameter was not
    // written.
    std::string strDir = "untouched";
    EXPECT_EQ(c.bFound, GetLogDir(strDir));
    EXPECT_EQ(c.pszDir, strDir);
  }
}

// crackhost's advice lists the logs with DiscoverLoginLogs: in the source's
// order, exactly the files a discovery run puts under monitoring.
TEST_F(SysLoginLogDiscoveryTest, DiscoverLoginLogsListsWhatARunMonitors) {
  struct stLayoutCase {
    const char* pszSyslog;  // null: no /etc/syslog.conf
    const char* pszRsyslog;
    bool bLogDir;  // /var/log exists
    std::vector<std::string> vecLogs;
  };
  // In the fourth case only /srv/a lends its directory, as the first existing log ends that
  // search, and without /var/log there are no defaults. In the last, /var/log/auth.log is both
  // configured and a default; it is listed once, at its first place.
  const stLayoutCase cases[] = {
      {nullptr, nullptr, false, {}},
      {nullptr, nullptr, true, {"/var/log/secure", "/var/log/auth.log"}},
      // a configured log that does not exist lends no directory
      {nullptr,
       "authpriv.* -/srv/missing/secure\n",
       true,
       {"/srv/missing/secure", "/var/log/secure", "/var/log/auth.log"}},
      {"authpriv.* /srv/a/log\n",
       "authpriv.* /srv/b/log\n",
       false,
       {"/srv/a/log", "/srv/b/log", "/srv/a/secure", "/srv/a/auth.log"}},
      {"authpriv.* /srv/missing/log\n",
       "authpriv.* /var/log/auth.log\n",
       true,
       {"/srv/missing/log", "/var/log/auth.log", "/var/log/secure"}},
  };
  for (const stLayoutCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszSyslog ? c.pszSyslog : "-") + " | " +
                 (c.pszRsyslog ? c.pszRsyslog : "-"));
    m_root.Remove("/etc");
    m_root.Remove("/srv");
    m_root.Remove("/var");
    if (c.pszSyslog != nullptr) m_root.WriteFile("/etc/syslog.conf", c.pszSyslog);
    if (c.pszRsyslog != nullptr) m_root.WriteFile("/etc/rsyslog.conf", c.pszRsyslog);
    // Both logs exist in every case, so /srv/missing is the one configured place that can lend no
    // directory.
    m_root.WriteFile("/srv/a/log", "");
    m_root.WriteFile("/srv/b/log", "");
    // Writing the file is what creates /var/log; the defaults depend on the directory.
    if (c.bLogDir) m_root.WriteFile("/var/log/auth.log", "");
    std::vector<std::string> vecProblems;
    std::vector<std::string> vecListed = DiscoverLoginLogs(vecProblems);
    // Has to come before the sort below, since it checks the order as well as the names.
    EXPECT_EQ(c.vecLogs, vecListed);
    EXPECT_TRUE(vecProblems.empty());

    // A new source for each case, because paths once added are kept and would mix the layouts.
    CSysLoginLog log;
    {
      vek::CMutexLockUtil guard(log.SourceLock());
      log.AddSecureConfFile();
      log.AddSecureConfDir();
      log.AddSecureDefault();
    }
    Positions monitored = log.GetMonitorFilePositions();
    std::vector<std::string> vecMonitored;
    for (const auto& entry : monitored) vecMonitored.push_back(entry.first);
    // The positions come from a map and are sorted by path, so the list is sorted too before the
    // two are compared.
    std::sort(vecListed.begin(), vecListed.end());
    EXPECT_EQ(vecListed, vecMonitored);
  }
}

// The minus in front of a file is the syslog daemon's mark for writing
// without a sync: the file is the path after it.
TEST_F(SysLoginLogDiscoveryTest, MinusMarkedActionNamesTheFileAfterTheMark) {
  // The log must exist, though empty, for the directory step to accept it. That is also why a
  // start position of 0 is logged for it, while the absent auth.log gets no such line.
  m_root.WriteFile("/var/log/secure", "");
  m_root.WriteFile("/etc/rsyslog.conf", "authpriv.*\t-/var/log/secure\n");
  AddSecureConfFile();
  AddSecureConfDir();
  EXPECT_EQ((Positions{{"/var/log/auth.log", 0}, {"/var/log/secure", 0}}),
            m_log.GetMonitorFilePositions());
  EXPECT_EQ((std::vector<std::string>{"log conf file path -> /var/log/secure",
                                      "file /var/log/secure start pos:0",
                                      "add ascdir logdir -> /var/log"}),
            SourceLogs());
}

TEST_F(SysLoginLogDiscoveryTest, DefaultsNeedTheLogDirectory) {
  // Without /var/log the step adds nothing and logs nothing.
  AddSecureDefault();
  EXPECT_TRUE(m_log.GetMonitorFilePositions().empty());
  EXPECT_TRUE(m_capture.Logs().empty());

  // The directory alone is enough: both names are then watched from 0, so a log created later is
  // read from its beginning.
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
  // A log that exists when it is found starts at its size, here 1000, so what it already holds is
  // skipped. The absent auth.log starts at 0.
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
  // The file now has 1005 bytes, but the position stays at 1000. Moving it to the new end would
  // lose the five bytes added between the runs. The start position line is missing below because
  // no file was newly added.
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
  // The old path is still watched although no rule names it any more: discovery adds paths and
  // does not take them away.
  EXPECT_EQ((Positions{{"/srv/new", 0}, {"/srv/old", 0}}), m_log.GetMonitorFilePositions());
}

}  // namespace
