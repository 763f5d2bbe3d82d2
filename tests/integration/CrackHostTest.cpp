/*
 * Drives the crackhost program as a child process and judges it from outside: by exit status,
 * standard output and error, log file and what stays on disk. A test puts logs, switches or
 * journals in its own temporary directory, starts a CHostProcess on them and compares the output
 * with JSON lines built by Warn and Record, after the time and host are cut off. Replay tests wait
 * for the process to end by itself. Run tests keep it alive and step it along: they poll its
 * output or log for a sign that one step was taken before they append a line or send a signal.
 * Without that wait the steps would race with the process.
 */
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vek/JournalEntry.h"
#include "support/ArgList.h"
#include "support/CrackHostProcess.h"
#include "support/JournalWriter.h"
#include "support/TempRoot.h"
#include "support/TextLines.h"

namespace {

// Used when the tests run as root, because permission bits don't keep root from reading a file.
// Under any other user the child keeps the user it has.
const uid_t kNobody = 65534;

// First line expected from a replay or a run, even when monitoring is switched off and nothing
// else follows. It has no time or host, so it is compared with output that went through
// WithoutTimeAndHost.
const char kStartNotice[] = R"({"notice":"sys_login_config_error","code":0})";

// Builds the text of one expected warning. The comparison is on text, not on parsed JSON, so key
// order, spacing and quoting count: warn_count is a bare number while the port and pid are
// strings. The arguments go in without escaping and must hold no quote or backslash.
std::string Warn(const std::string& strKind, int nCount, const std::string& strIp,
                 const std::string& strUser, const std::string& strPort, const std::string& strPid,
                 const std::string& strTime) {
  return R"({"type":"T_MSG_WARN","body":{"warn_type":")" + strKind + R"(","warn_count":)" +
         std::to_string(nCount) + R"(,"warn_ip":")" + strIp + R"(","warn_user":")" + strUser +
         R"(","warn_port":")" + strPort + R"(","warn_level":1,"warn_pid":")" + strPid +
         R"(","event_time":")" + strTime + R"("}})";
}

// Builds one expected login record, compared as text like Warn's. The client port fills both sport
// and src_port, and the two flags become the strings "1" and "0", not JSON booleans. The
// fingerprint is fixed at N/A, so this can't describe a login by key.
std::string Record(int nCount, const std::string& strIp, const std::string& strUser,
                   const std::string& strPort, const std::string& strClientPort,
                   const std::string& strPortList, bool bSuccess, bool bInvalid,
                   const std::string& strPid, const std::string& strTime) {
  return R"({"type":"T_MSG_LOGIN_INFO","body":{"type":"SSH","login_type":"1","count":)" +
         std::to_string(nCount) + R"(,"ip":")" + strIp + R"(","user":")" + strUser +
         R"(","port":")" + strPort + R"(","sport":")" + strClientPort + R"(","src_port":")" +
         strClientPort + R"(","port_list":")" + strPortList + R"(","success":")" +
         (bSuccess ? "1" : "0") + R"(","invalid_user":")" + (bInvalid ? "1" : "0") +
         R"(","pid":")" + strPid + R"(","event_time":")" + strTime + R"(","fingerprint":"N/A"}})";
}

// `tTime` as the output writes it in UTC, the tests' zone.
std::string UtcRfc3339(time_t tTime) {
  // The result has a fixed width and a fixed offset, so comparing two of them as strings orders
  // them by time. It takes 25 characters and a terminating null, which fit in the buffer of 32.
  struct tm tmUtc;
  gmtime_r(&tTime, &tmUtc);
  char szTime[32];
  strftime(szTime, sizeof(szTime), "%Y-%m-%dT%H:%M:%S+00:00", &tmUtc);
  return szTime;
}

// One crackhost process with its TMPDIR in the test's directory, standard
// input from a file (or /dev/null), optionally as another user.
class CHostProcess : public CCrackHostProcess {
 public:
  // The TMPDIR depends on the directory alone, not on strName, so all processes of one test share
  // it. The chmod comes after the creation because the umask would cut the mode. World-writable
  // with the sticky bit lets a child that runs as another user create its files there.
  CHostProcess(const CTempRoot& dir, const std::string& strName)
      : CCrackHostProcess(CRACKHOST_PATH, dir.RealPath("/"), strName),
        m_strTmp(dir.RealPath("/tmp")) {
    std::filesystem::create_directories(m_strTmp);
    chmod(m_strTmp.c_str(), 01777);
  }

  // Hides the base class's Start, hence the qualified call at the end. The default nUid is -1
  // turned into a uid_t, which the tests pass when the child is to stay the current user.
  void Start(const std::vector<std::string>& vecArgs, const std::string& strStdin = "",
             uid_t nUid = static_cast<uid_t>(-1)) {
    stHostStart start;
    start.strStdin = strStdin;
    start.vecEnv = {{"TMPDIR", m_strTmp}};
    start.nUid = nUid;
    CCrackHostProcess::Start(vecArgs, start);
  }

  // What the replays left in their TMPDIR: nothing, once they ended.
  size_t TmpEntries() const {
    // Counts the top level only, so a leftover directory counts as one whatever it holds. Since
    // the TMPDIR is shared, a zero speaks for every process the test has run so far, and means
    // something only once they have ended.
    size_t nCount = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_strTmp)) {
      (void)entry;
      ++nCount;
    }
    return nCount;
  }

  // Static, because the callers read a --log file by its path, often again and again from a
  // polling lambda, and need no process object for it.
  static std::string ReadAll(const std::string& strPath) { return ReadWholeFile(strPath); }

 private:
  std::string m_strTmp;
};

// A deterministic auth log of `nLines` lines: failed passwords (some
// repeated), invalid users, accepted password and key logins from a few
// hundred addresses, and lines of other programs.
std::string GenerateAuthLog(int nLines) {
  // Each line takes six draws from the generator, even a CRON line that uses few of them, so the
  // kind of one line doesn't shift the numbers of the next. Adding or moving a draw changes the
  // whole log after it.
  static const char* const kUsers[] = {"root", "admin", "oracle", "git", "test", "ubuntu"};
  // The fixed seed makes the log the same on each call within a build; a seed from the clock would
  // make a failure impossible to repeat.
  unsigned long nState = 12345;
  // A linear congruential generator that relies on unsigned overflow wrapping around. The low bits
  // of such a generator repeat after short cycles, so the shift drops them and the remainder is
  // taken from the high bits. The result lies in 0 to nRange - 1, and nRange must not be zero.
  auto next = [&nState](unsigned long nRange) {
    nState = nState * 6364136223846793005ul + 1442695040888963407ul;
    return (nState >> 33) % nRange;
  };
  std::string strLog;
  for (int i = 0; i < nLines; ++i) {
    char szTime[32];
    snprintf(szTime, sizeof(szTime), "Mar %2d %02d:%02d:%02d", 5 + i / 86400, (i / 3600) % 24,
             (i / 60) % 60, i % 60);
    // Four networks of 200 hosts give 800 addresses, and with six users 4,800 pairs. In 100,000
    // lines about 45,000 plain failures fall on them, some nine per pair, so many pairs pass the
    // count of 6 at which a second warning is due.
    std::string strIp = "198.51." + std::to_string(next(4)) + "." + std::to_string(1 + next(200));
    std::string strUser = kUsers[next(6)];
    std::string strPid = std::to_string(1000 + next(30000));
    std::string strPort = std::to_string(1024 + next(60000));
    std::string strHead = std::string(szTime) + " host sshd[" + strPid + "]: ";
    // The limits below are running totals out of 100: 45 failed, 10 invalid user, 5 accepted
    // password, 2 accepted key, 2 repeated, 16 closed, and the last 20 from CRON. A draw of 57,
    // for instance, is an accepted password. A new kind has to take its share from a neighbour.
    unsigned long nKind = next(100);
    if (nKind < 45) {
      strLog += strHead + "Failed password for " + strUser + " from " + strIp + " port " + strPort +
                " ssh2\n";
    } else if (nKind < 55) {
      // The "x" before the name keeps invalid users apart from the valid ones: "xroot" never
      // shares an address and user pair with "root".
      strLog += strHead + "Failed password for invalid user x" + strUser + " from " + strIp +
                " port " + strPort + " ssh2\n";
    } else if (nKind < 60) {
      strLog += strHead + "Accepted password for " + strUser + " from " + strIp + " port " +
                strPort + " ssh2\n";
    } else if (nKind < 62) {
      strLog += strHead + "Accepted publickey for " + strUser + " from " + strIp + " port " +
                strPort + " ssh2: ED25519 SHA256:k" + strPid + "\n";
    } else if (nKind < 64) {
      // One line that stands for several failures, in the form syslog daemons use when they fold
      // repeats. The inner brackets come after the pid's, so a search for the first "[" and the
      // first "]: " still finds the pid.
      strLog += strHead + "message repeated 3 times: [ Failed password for " + strUser + " from " +
                strIp + " port " + strPort + " ssh2]\n";
    } else if (nKind < 80) {
      strLog += strHead + "Connection closed by " + strIp + " port " + strPort + " [preauth]\n";
    } else {
      strLog += std::string(szTime) + " host CRON[" + strPid +
                "]: pam_unix(cron:session): session opened for user root(uid=0) by (uid=0)\n";
    }
  }
  return strLog;
}

// GoogleTest builds a new fixture for each test, so tests don't see each other's files. Cases
// looped over inside one test do share the directory and need distinct file names.
class CrackHostTest : public ::testing::Test {
 protected:
  // Runs crackhost to its end; the output and error go to `process`.
  int Run(CHostProcess& process, const std::vector<std::string>& vecArgs,
          const std::string& strStdin = "") {
    // Returns only after the process has ended, so it suits replays and usage errors. A test that
    // signals the process, appends to its log or picks its user calls Start and Wait itself.
    process.Start(vecArgs, strStdin);
    return process.Wait();
  }

  // A fixture member outlives the locals of a test body, so the directory is still there while the
  // CHostProcess objects are destroyed.
  CTempRoot m_dir;
};

// One row of the replay table. The rows are filled by position, so a new field has to go at the
// end or be added to each row.
struct stReplayCase {
  const char* pszName;
  std::vector<std::string> vecFiles;  // contents of the LOGFILEs, in order
  bool bStdin;                        // the first content comes on standard input
  std::string strSshdConfig;          // empty: none given
  std::vector<std::string> vecSets;
  std::vector<std::string> vecExpected;  // the whole output
};

// The output of a replay is what the module gives for the same lines when
// it is driven directly: the same bodies, in the same order.
TEST_F(CrackHostTest, ReplayGivesTheModulesMessages) {
  // The pid 4242 comes back in the expected records of failures. The warnings for failures carry
  // "N/A" instead, while those for a login carry the login's pid.
  const std::string strFailed = FailedLine("192.0.2.7", "root", 4242);
  // Same address and user as the failures before it, which is what turns this login into an
  // SSHCRACKOK on top of the plain SSHLOGIN.
  const std::string strAccepted =
      "Mar  5 10:01:09 host sshd[4250]: Accepted password for root from 192.0.2.7 port 50514 "
      "ssh2\n";
  // Two logins of one user from one address, 30 seconds apart and from different client ports.
  // They keep a record each but share one SSHLOGIN with count 2, which has the time of the first
  // (10:02:00) and the pid of the second (5002).
  const std::string strAlice =
      "Mar  5 10:02:00 host sshd[5001]: Accepted password for alice from 198.51.100.4 port 40000 "
      "ssh2\n";
  const std::string strAlice2 =
      "Mar  5 10:02:30 host sshd[5002]: Accepted password for alice from 198.51.100.4 port 40002 "
      "ssh2\n";
  const std::string strInvalid =
      "Mar  5 10:03:00 host sshd[6000]: Failed password for invalid user bob from 203.0.113.9 "
      "port 41000 ssh2";  // no line end: the last line still counts
  // The time that FailedLine's lines bear; the expected values below rely on the two being equal.
  const char kStamp[] = "Mar  5 10:01:02";
  // The same line seven times over, since repeats are counted and not dropped as duplicates.
  std::string strSevenFailed;
  for (int i = 0; i < 7; ++i) strSevenFailed += strFailed;

  // Warnings for failures are due at the 1st and the 6th, not at each one. In the first case the
  // 7th therefore shows only in the SSHCRACKOK count of 7 and in the merged record of 7, which
  // comes last because it is held until the replay ends. In the second case 3 + 3 failures reach 6
  // only if the count survives the change of file. With two Port lines the first, 2222, is the
  // port reported, and both stand in port_list in the order of the configuration.
  const stReplayCase cases[] = {
      {"seven failures, then a success",
       {strSevenFailed + strAccepted},
       false,
       "",
       {},
       {kStartNotice, Warn("SSHCRACK", 1, "192.0.2.7", "root", "22", "N/A", kStamp),
        Warn("SSHCRACK", 6, "192.0.2.7", "root", "22", "N/A", kStamp),
        Record(1, "192.0.2.7", "root", "22", "50514", "22", true, false, "4250", "Mar  5 10:01:09"),
        Warn("SSHCRACKOK", 7, "192.0.2.7", "root", "22", "4250", "Mar  5 10:01:09"),
        Warn("SSHLOGIN", 1, "192.0.2.7", "root", "22", "4250", "Mar  5 10:01:09"),
        Record(7, "192.0.2.7", "root", "22", "N/A", "22", false, false, "4242", kStamp)}},
      {"counts run on across files",
       {strFailed + strFailed + strFailed, strFailed + strFailed + strFailed},
       false,
       "",
       {},
       {kStartNotice, Warn("SSHCRACK", 1, "192.0.2.7", "root", "22", "N/A", kStamp),
        Warn("SSHCRACK", 6, "192.0.2.7", "root", "22", "N/A", kStamp),
        Record(6, "192.0.2.7", "root", "22", "N/A", "22", false, false, "4242", kStamp)}},
      {"ports from the given sshd configuration",
       {strFailed},
       false,
       "Port 2222\nPort 22\n",
       {},
       {kStartNotice, Warn("SSHCRACK", 1, "192.0.2.7", "root", "2222", "N/A", kStamp),
        Record(1, "192.0.2.7", "root", "2222", "N/A", "2222,22", false, false, "4242", kStamp)}},
      {"ordinary logins merged over the report period, from standard input",
       {strAlice + strAlice2},
       true,
       "",
       {},
       {kStartNotice,
        Record(1, "198.51.100.4", "alice", "22", "40000", "22", true, false, "5001",
               "Mar  5 10:02:00"),
        Record(1, "198.51.100.4", "alice", "22", "40002", "22", true, false, "5002",
               "Mar  5 10:02:30"),
        Warn("SSHLOGIN", 2, "198.51.100.4", "alice", "22", "5002", "Mar  5 10:02:00")}},
      {"an invalid user on a last line without a line end",
       {strInvalid},
       false,
       "",
       {},
       {kStartNotice,
        Warn("SSHINVALIDCRACK", 1, "203.0.113.9", "bob", "22", "N/A", "Mar  5 10:03:00"),
        Record(1, "203.0.113.9", "bob", "22", "N/A", "22", false, true, "6000",
               "Mar  5 10:03:00")}},
      {"monitoring switched off", {strSevenFailed}, false, "", {"logon=0"}, {kStartNotice}},
  };
  // Numbers the files and the process of each case, so that no case reads or overwrites what an
  // earlier one left in the shared directory.
  int nCase = 0;
  for (const stReplayCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    // The module's own messages, as the agent's server gets them: without
    // the campaign checks crackhost turns on.
    std::vector<std::string> vecArgs = {"replay", "--log-level", "0", "--set",
                                        "crack_campaign_check=0"};
    for (const std::string& strSet : c.vecSets) {
      vecArgs.push_back("--set");
      vecArgs.push_back(strSet);
    }
    std::string strPrefix = "/case" + std::to_string(nCase++);
    // The option is left out when a case has no configuration; those cases expect port 22.
    if (!c.strSshdConfig.empty()) {
      m_dir.WriteFile(strPrefix + "_sshd_config", c.strSshdConfig);
      vecArgs.push_back("--sshd-config");
      vecArgs.push_back(m_dir.RealPath(strPrefix + "_sshd_config"));
    }
    std::string strStdin;
    // The order of the arguments is the order of the replay, and counts run on from file to file.
    // For a case on standard input the first file is opened as the child's input and "-" takes its
    // place in the arguments.
    for (size_t i = 0; i < c.vecFiles.size(); ++i) {
      std::string strPath = strPrefix + "_" + std::to_string(i) + ".log";
      m_dir.WriteFile(strPath, c.vecFiles[i]);
      if (c.bStdin && i == 0) {
        strStdin = m_dir.RealPath(strPath);
        vecArgs.push_back("-");
      } else {
        vecArgs.push_back(m_dir.RealPath(strPath));
      }
    }
    // The prefix starts with a slash for use as a path; the process name drops it, so "/case0"
    // becomes "case0".
    CHostProcess process(m_dir, strPrefix.substr(1));
    EXPECT_EQ(0, Run(process, vecArgs, strStdin)) << process.Err();
    EXPECT_EQ(c.vecExpected, Lines(WithoutTimeAndHost(process.Out())));
    // Each line says when it was written, on the replay's clock (from
    // 2025-03-05 10:01:02 UTC on), and where: "localhost" in every replay.
    for (const std::string& strLine : Lines(process.Out())) {
      std::string strModule, strTime, strHost;
      // An assertion that stops the test, because the checks after it would otherwise look at
      // parts that were never split off.
      ASSERT_TRUE(SplitTimeAndHost(strLine, strModule, strTime, strHost)) << strLine;
      EXPECT_EQ("localhost", strHost);
      // Plain string comparison works as both sides have the same width and offset. The latest
      // input line is from 10:03:00, so the upper limit leaves the replay's clock seven minutes to
      // run on at the end, yet a time taken from the machine's clock would fail.
      EXPECT_LE("2025-03-05T10:01:02+00:00", strTime);
      EXPECT_GT("2025-03-05T10:10:00+00:00", strTime);
    }
    EXPECT_EQ("", process.Err());
    EXPECT_EQ(0u, process.TmpEntries());
  }
}

// Two replays of the same 100,000 lines print the same bytes, whatever the
// timing of the report thread; the private root is removed after each, and
// the first read's diagnostic appears once in the log.
TEST_F(CrackHostTest, ReplayPrintsTheSameBytesOnEveryRun) {
  // The same file feeds both replays, so a difference between the outputs can only come from the
  // replays themselves.
  m_dir.WriteFile("/big.log", GenerateAuthLog(100000));
  const std::string strInput = m_dir.RealPath("/big.log");
  const std::string strLog = m_dir.RealPath("/replay.log");
  CHostProcess first(m_dir, "first");
  CHostProcess second(m_dir, "second");
  // Both are started before either is waited for, so they run side by side and compete for the
  // processor. Their log levels differ as well, which shows that logging doesn't alter the
  // messages.
  first.Start({"replay", "--log-level", "4", "--log", strLog, strInput});
  second.Start({"replay", "--log-level", "0", strInput});
  ASSERT_EQ(0, first.Wait()) << first.Err();
  ASSERT_EQ(0, second.Wait()) << second.Err();

  std::string strOut = first.Out();
  // Times and hosts are left in, so they must agree too. Comparing inside EXPECT_TRUE keeps a
  // failure short, where EXPECT_EQ would print both outputs.
  EXPECT_TRUE(strOut == second.Out()) << "the two replays differ";
  EXPECT_EQ(kStartNotice, Lines(WithoutTimeAndHost(strOut)).front());
  for (const char* pszKind : {"\"SSHCRACK\"", "\"SSHINVALIDCRACK\"", "\"SSHCRACKOK\"",
                              "\"SSHLOGIN\"", "\"success\":\"0\"", "\"success\":\"1\""}) {
    // Asks for at least 11 of each kind. Two outputs that are equal because both are nearly empty
    // would pass the comparison above but fail here.
    EXPECT_LT(10u, CountOf(strOut, pszKind)) << pszKind;
  }
  // Both replays have ended and use the same TMPDIR, so this covers the second as well.
  EXPECT_EQ(0u, first.TmpEntries());
  std::string strLogText = CHostProcess::ReadAll(strLog);
  EXPECT_EQ(1u, CountOf(strLogText, "file /var/log/auth.log seek size:"));
  EXPECT_EQ("", first.Err());
}

// The arguments start with the command word, and an empty list stands for a call without a
// command.
struct stUsageCase {
  std::vector<std::string> vecArgs;
  const char* pszReason;  // part of the one line on standard error
};

// Bad usage ends at once with status 2 and one line, before the module
// starts: nothing on standard output, no private root left behind.
TEST_F(CrackHostTest, BadUsageExitsTwoWithOneLine) {
  m_dir.WriteFile("/ok.log", FailedLine("192.0.2.7", "root", 1));
  m_dir.WriteFile("/bad_switches", "logon=1\nlogin_report_period\n");
  m_dir.MakeDir("/dir");
  std::string strLog = m_dir.RealPath("/ok.log");
  std::string strDir = m_dir.RealPath("/dir");
  // Each case has one mistake, and the text beside it is the part of the message that tells it
  // from the others. The directory is empty, so it serves as a LOGFILE that is a directory, as a
  // journal folder without journals and as an unreadable configuration.
  const stUsageCase cases[] = {
      {{}, "missing command"},
      {{"watch"}, "unknown command"},
      {{"run", "--verbose"}, "unknown option for run: --verbose"},
      {{"replay", "--switches", strLog, strLog}, "unknown option for replay: --switches"},
      {{"run", "--root"}, "option --root needs a value"},
      {{"run", strLog}, "run takes no file arguments"},
      {{"replay"}, "replay needs at least one LOGFILE"},
      {{"replay", "/no/such/auth.log"}, "cannot read /no/such/auth.log: No such file"},
      {{"replay", strLog, strDir}, "it is a directory"},
      {{"replay", "--set", "logon", strLog}, "bad --set: not a KEY=VALUE switch: logon"},
      {{"replay", "--set", "logn=1", strLog}, "unknown switch \"logn\""},
      {{"replay", "--set", "login_report_period=soon", strLog}, "needs a decimal integer"},
      {{"run", "--log-level", "x"}, "bad --log-level"},
      {{"run", "--switches", "/no/such/switches"}, "cannot read switches file"},
      {{"run", "--switches", m_dir.RealPath("/bad_switches")}, "bad_switches:2: not a KEY=VALUE"},
      {{"replay", "--sshd-config", strDir, strLog}, "cannot read sshd configuration"},
      {{"replay", "--output", strDir + "/no/out", strLog}, "cannot open output file"},
      {{"replay", "--journal", strDir}, "holds no journal file that this user can read"},
      {{"replay", "--journal", strLog}, "cannot open the journal"},
      {{"replay", "--journal", "/no/such/journal"}, "cannot read /no/such/journal"},
      {{"replay", "--journal", strDir, strLog}, "either LOGFILEs or --journal"},
      {{"replay", "--journal", strDir, "--journal", strDir}, "--journal is given once"},
      {{"replay", "--journal-remote", strLog}, "replay --journal-remote needs --journal DIR"},
      {{"replay", "--metrics", "9100", strLog}, "unknown option for replay: --metrics"},
      {{"run", "--metrics", "localhost:9100"}, "bad --metrics: bad address \"localhost\""},
      {{"run", "--metrics", "127.0.0.1:99999"}, "bad --metrics: bad port"},
  };
  int nCase = 0;
  for (const stUsageCase& c : cases) {
    std::string strArgs;
    for (const std::string& strArg : c.vecArgs) strArgs += strArg + " ";
    SCOPED_TRACE(strArgs);
    CHostProcess process(m_dir, "usage" + std::to_string(nCase++));
    EXPECT_EQ(2, Run(process, c.vecArgs));
    std::vector<std::string> vecErr = Lines(process.Err());
    // Stops the test on any other count, since the checks below index the first line.
    ASSERT_EQ(1u, vecErr.size()) << process.Err();
    // rfind with position 0 looks at the start only, so a result of 0 means that the line begins
    // with the prefix.
    EXPECT_EQ(0u, vecErr[0].rfind("crackhost: ", 0)) << vecErr[0];
    EXPECT_NE(std::string::npos, vecErr[0].find(c.pszReason)) << vecErr[0];
    EXPECT_EQ("", process.Out());
    EXPECT_EQ(0u, process.TmpEntries());
  }
}

// A file that this user cannot read is bad usage too. Root reads every
// file, so as root the replay runs as nobody.
TEST_F(CrackHostTest, UnreadableLogFileExitsTwo) {
  m_dir.WriteFile("/secret.log", FailedLine("192.0.2.7", "root", 1));
  std::string strPath = m_dir.RealPath("/secret.log");
  // Mode 0 refuses even the file's owner, which covers the run as an ordinary user. The directory
  // is opened to others so that nobody can get through it to the log and the TMPDIR, and the
  // refusal then comes from the log's own mode.
  chmod(strPath.c_str(), 0);
  chmod(m_dir.Dir().c_str(), 0755);
  CHostProcess process(m_dir, "unreadable");
  process.Start({"replay", strPath}, "", geteuid() == 0 ? kNobody : static_cast<uid_t>(-1));
  EXPECT_EQ(2, process.Wait());
  EXPECT_EQ(std::vector<std::string>{"crackhost: cannot read " + strPath + ": Permission denied"},
            Lines(process.Err()));
}

// `crackhost run` under a root of its own: it follows the log, delivers the
// switches again on SIGHUP, and stops cleanly on SIGINT and SIGTERM, sending
// what was merged.
TEST_F(CrackHostTest, RunFollowsTheLogRereadsSwitchesAndStopsCleanly) {
  // Each round has a root named after the signal number, so the log and the saved state of the
  // first can't leak into the second. The switches file is shared, and its first write in a round
  // replaces the bad one the last round ended with.
  for (int nSignal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(nSignal);
    std::string strRoot = "/root" + std::to_string(nSignal);
    // The log exists but is empty before the start, so the process has a file to follow from
    // position 0.
    m_dir.WriteFile(strRoot + "/var/log/auth.log", "");
    m_dir.WriteFile("/switches",
                    "logon=1\nlogin_check_time=0\nlogin_report_period=3600\n"
                    "crack_campaign_check=0\n");
    std::string strLog = m_dir.RealPath(strRoot + ".log");
    CHostProcess process(m_dir, "run" + std::to_string(nSignal));
    process.Start({"run", "--root", m_dir.RealPath(strRoot), "--switches",
                   m_dir.RealPath("/switches"), "--log-level", "4", "--log", strLog});
    auto logged = [&strLog](const std::string& strPart) {
      return CHostProcess::ReadAll(strLog).find(strPart) != std::string::npos;
    };
    // The line is appended only once the start position is known to be taken, so it is certain to
    // be new to the process.
    ASSERT_TRUE(WaitUntil([&] { return logged("file /var/log/auth.log start pos:0"); }));

    m_dir.AppendFile(strRoot + "/var/log/auth.log", FailedLine("192.0.2.7", "root", 11));
    std::string strWarn = Warn("SSHCRACK", 1, "192.0.2.7", "root", "22", "N/A", "Mar  5 10:01:02");
    // The warning arrives although reports are an hour apart: only the login record is merged and
    // held back for the report.
    ASSERT_TRUE(
        WaitUntil([&] { return CountOf(WithoutTimeAndHost(process.Out()), strWarn) == 1; }));

    // Reports were an hour apart; after SIGHUP they come every second.
    m_dir.WriteFile("/switches",
                    "logon=1\nlogin_check_time=0\nlogin_report_period=1\ncrack_campaign_check=0\n");
    // The file is written before the signal. The other way round, the process could read the old
    // switches and no second signal would follow.
    process.Signal(SIGHUP);
    std::string strFirst =
        Record(1, "192.0.2.7", "root", "22", "N/A", "22", false, false, "11", "Mar  5 10:01:02");
    EXPECT_TRUE(
        WaitUntil([&] { return CountOf(WithoutTimeAndHost(process.Out()), strFirst) == 1; }));

    // An hour again; a bad switches file then keeps the switches and says so.
    m_dir.WriteFile("/switches",
                    "logon=1\nlogin_check_time=0\nlogin_report_period=3600\n"
                    "crack_campaign_check=0\n");
    process.Signal(SIGHUP);
    // The line with 3600 is logged once at the start and once for this reload, hence two. The test
    // can't go on without it: at a period of one second the next failure's record would be sent
    // before the stop.
    ASSERT_TRUE(WaitUntil([&] {
      return CountOf(CHostProcess::ReadAll(strLog), "login report period user conf:3600") == 2;
    }));
    // The key logon_report is unknown, so the file is refused as a whole. The hour-long period
    // must stay in force, because the record below has to be held until the stop.
    m_dir.WriteFile("/switches", "logon=1\nlogon_report=2\n");
    process.Signal(SIGHUP);
    EXPECT_TRUE(
        WaitUntil([&] { return process.Err().find("(switches kept)") != std::string::npos; }));

    // Merged within the hour: the stop keeps it in the state, and the next
    // start's first report sends it, once.
    m_dir.AppendFile(strRoot + "/var/log/auth.log", FailedLine("192.0.2.8", "admin", 12));
    ASSERT_TRUE(
        WaitUntil([&] { return CountOf(process.Out(), "\"warn_ip\":\"192.0.2.8\"") == 1; }));
    std::string strSecond =
        Record(1, "192.0.2.8", "admin", "22", "N/A", "22", false, false, "12", "Mar  5 10:01:02");
    // The warning is already out and the record is not, so at this moment the record is still
    // merged and waiting.
    EXPECT_EQ(0u, CountOf(WithoutTimeAndHost(process.Out()), strSecond));
    process.Signal(nSignal);
    // A status of 0 shows that the signal was handled. A process the signal had killed would give
    // 128 plus the signal's number, as in the SIGKILL test.
    EXPECT_EQ(0, process.Wait(30));
    std::vector<std::string> vecOut = Lines(WithoutTimeAndHost(process.Out()));
    EXPECT_EQ(kStartNotice, vecOut.front());
    // Still none after the exit: the stop writes the waiting record to the state file and doesn't
    // print it.
    EXPECT_EQ(0u, CountOf(WithoutTimeAndHost(process.Out()), strSecond));
    // "(switches kept)" and the way the messages are read.
    EXPECT_EQ(2u, Lines(process.Err()).size()) << process.Err();
    EXPECT_FALSE(m_dir.ReadFile(strRoot + "/var/lib/crackhost/crack_state").empty());

    // Started on the same root with nothing appended in between, so a record for this address can
    // come only from the saved state. The period of one second makes the first report come soon.
    CHostProcess again(m_dir, "again" + std::to_string(nSignal));
    again.Start({"run", "--root", m_dir.RealPath(strRoot), "--set", "login_check_time=0", "--set",
                 "login_report_period=1", "--set", "crack_campaign_check=0"});
    EXPECT_TRUE(
        WaitUntil([&] { return CountOf(WithoutTimeAndHost(again.Out()), strSecond) == 1; }));
    EXPECT_EQ(0, again.Stop(30));
    // Counted again after the stop, which would show a second copy sent by a later report or by
    // the stop itself.
    EXPECT_EQ(1u, CountOf(WithoutTimeAndHost(again.Out()), strSecond));
    EXPECT_EQ(0u, CountOf(again.Out(), "T_MSG_WARN"));  // no line counted again
  }
}

// What a tick found is written when the tick ends, not at the stop: a
// process killed outright has written its messages and the log lines that
// came with them.
TEST_F(CrackHostTest, RunWritesEachTicksLinesWhenTheTickEnds) {
  m_dir.WriteFile("/tick/var/log/auth.log", "");
  // Taken before the start and cut to whole seconds, so it can't be later than a time the process
  // writes. The same clock read after the exit gives the upper limit.
  std::string strStarted = UtcRfc3339(time(nullptr));
  std::string strLog = m_dir.RealPath("/tick.log");
  CHostProcess process(m_dir, "tick");
  process.Start({"run", "--root", m_dir.RealPath("/tick"), "--set", "login_check_time=0", "--set",
                 "crack_campaign_check=0", "--log-level", "4", "--log", strLog});
  ASSERT_TRUE(WaitUntil([&] {
    return CHostProcess::ReadAll(strLog).find("file /var/log/auth.log start pos:0") !=
           std::string::npos;
  }));
  m_dir.AppendFile("/tick/var/log/auth.log", FailedLine("192.0.2.9", "root", 13));
  std::string strWarn = Warn("SSHCRACK", 1, "192.0.2.9", "root", "22", "N/A", "Mar  5 10:01:02");
  ASSERT_TRUE(WaitUntil([&] { return CountOf(WithoutTimeAndHost(process.Out()), strWarn) == 1; }));
  // SIGKILL can't be caught, so no cleanup at exit can write what is still buffered. What is read
  // after this had left the process before it died.
  process.Signal(SIGKILL);
  EXPECT_EQ(128 + SIGKILL, process.Wait(30));
  EXPECT_EQ(1u, CountOf(CHostProcess::ReadAll(strLog), "192.0.2.9 name -> root count:1"));
  // Written now, by this machine.
  std::string strModule, strTime, strHost;
  ASSERT_TRUE(SplitTimeAndHost(Lines(process.Out()).back(), strModule, strTime, strHost));
  EXPECT_EQ(strWarn, strModule);
  EXPECT_LE(strStarted, strTime);
  EXPECT_GE(UtcRfc3339(time(nullptr)), strTime);
  // The zeroed buffer and the length reduced by one leave a null at the end even if the host name
  // is cut short.
  char szHost[256] = {};
  gethostname(szHost, sizeof(szHost) - 1);
  EXPECT_EQ(szHost, strHost);
}

// Said once on standard error, in plain words: the way sshd's messages are
// read, and why none may come when no login log can be seen (none exists
// under the root, or one exists that this user cannot read; as root the
// check runs as nobody).
TEST_F(CrackHostTest, RunSaysOnceWhichWayItReadsAndWhenNoLoginLogCanBeRead) {
  // The child may run as nobody, who has to get through the test's directory and the locked root
  // to reach the TMPDIR and find the log. Only the log itself is closed to it.
  chmod(m_dir.Dir().c_str(), 0755);
  m_dir.MakeDir("/empty/var/log");
  m_dir.WriteFile("/locked/var/log/auth.log", "");
  chmod(m_dir.RealPath("/locked/var/log/auth.log").c_str(), 0600);
  chmod(m_dir.RealPath("/locked").c_str(), 0755);
  // Writing a journal needs an outside tool. Without it only the "/journal" case is left out on a
  // developer's machine, while in CI the test fails, so the case can't go missing there unnoticed.
  bool bJournal = !CJournalWriter::ToolPath().empty();
  if (bJournal) {
    CJournalWriter::stEntry entry;
    // Microseconds since 1970, here 2025-03-05 10:01:02 UTC. The message is no login, as a journal
    // with one readable entry is enough for this case.
    entry.nRealtimeUsec = 1741168862000000ull;
    entry.strMessage = "Server listening on 0.0.0.0 port 22.";
    std::string strError;
    ASSERT_TRUE(CJournalWriter::Append(
        m_dir.RealPath("/journal/var/log/journal/0123456789abcdef0123456789abcdef/system.journal"),
        {entry}, strError))
        << strError;
  } else if (getenv("CI") != nullptr) {
    FAIL() << "systemd-journal-remote is missing (scripts/install-deps.sh)";
  }
  bool bRoot = geteuid() == 0;
  struct stCase {
    const char* pszRoot;
    uid_t nUid;
    // Compared as prefixes, so the rest of a line may vary, but the number of lines must match
    // exactly. An additional or repeated line fails the case.
    std::vector<std::string> vecStarts;  // how crackhost's own lines start
  } cases[] = {
      {"/empty",
       static_cast<uid_t>(-1),
       {"crackhost: no login log found (looked for /var/log/secure and /var/log/auth.log); sshd "
        "logins will not be seen until one appears",
        "crackhost: nothing to follow: no login log exists and the systemd journal has no file"}},
      {"/locked",
       bRoot ? kNobody : static_cast<uid_t>(-1),
       {"crackhost: /var/log/auth.log exists but cannot be read by this user (run as root)",
        "crackhost: nothing to follow: /var/log/auth.log cannot be read by this user and the "
        "systemd journal has no file that this user can read (run as root"}},
      {"/journal",
       static_cast<uid_t>(-1),
       {"crackhost: following the systemd journal: no process of this mount namespace writes a "
        "login log"}},
  };
  // Without root the child is the file's owner, whom mode 0600 would still let read. Root's child
  // runs as nobody, and 0600 is enough to keep it out.
  if (!bRoot) chmod(m_dir.RealPath("/locked/var/log/auth.log").c_str(), 0);
  for (const stCase& c : cases) {
    SCOPED_TRACE(c.pszRoot);
    if (!bJournal && std::string(c.pszRoot) == "/journal") continue;
    CHostProcess process(m_dir, std::string("probe") + (c.pszRoot + 1));
    process.Start({"run", "--root", m_dir.RealPath(c.pszRoot), "--log-level", "4"}, "", c.nUid);
    // Either text is in the last line expected for its case, so when it shows, the lines before it
    // have been written too.
    ASSERT_TRUE(WaitUntil([&] {
      return process.Err().find("crackhost: following the") != std::string::npos ||
             process.Err().find("crackhost: nothing to follow") != std::string::npos;
    }));
    // Not again when the switches are delivered again.
    process.Signal(SIGHUP);
    // One such line comes at the start and one after the SIGHUP. Waiting for the second proves
    // that the switches were delivered again before the lines are counted. No --log is given, so
    // these lines turn up on standard error among crackhost's own.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(process.Err(), "crack user conf:1") == 2; }));
    process.Signal(SIGTERM);
    EXPECT_EQ(0, process.Wait(30));
    std::vector<std::string> vecOwn;  // crackhost's own lines, not the log's
    for (const std::string& strLine : Lines(process.Err())) {
      if (strLine.rfind("crackhost: ", 0) == 0) vecOwn.push_back(strLine);
    }
    ASSERT_EQ(c.vecStarts.size(), vecOwn.size()) << process.Err();
    for (size_t i = 0; i < vecOwn.size(); ++i) {
      EXPECT_EQ(0u, vecOwn[i].rfind(c.vecStarts[i], 0)) << vecOwn[i];
    }
  }
}

// Replaying a journal gives, byte for byte, what replaying the same
// messages from a login log gives, and the same on every run.
TEST_F(CrackHostTest, ReplayOfAJournalGivesWhatTheSameLinesOfALoginLogGive) {
  // FAIL returns from the test, so in CI the skip below isn't reached and a missing tool counts as
  // a failure.
  if (CJournalWriter::ToolPath().empty()) {
    if (getenv("CI") != nullptr) FAIL() << "systemd-journal-remote is missing";
    GTEST_SKIP() << "systemd-journal-remote is missing (scripts/install-deps.sh)";
  }
  // The generated log's sshd lines as journal entries, a second apart;
  // the other programs' lines too, which the replay leaves out.
  std::vector<CJournalWriter::stEntry> vecEntries;
  std::string strSameLines;
  int nSecond = 0;
  for (const std::string& strLine : Lines(GenerateAuthLog(3000))) {
    // The stamp is 15 characters and a space, so the host starts at 16. In "Mar  5 00:00:00 host
    // sshd[1234]: Failed" the tag's space is at 20, the "[" at 25 and the "]: " at 30, which gives
    // "sshd", "1234" and a message from 33 on. A search from npos finds npos, so checking nClose
    // alone covers all three.
    size_t nTag = strLine.find(' ', 16);
    size_t nOpen = strLine.find('[', nTag);
    size_t nClose = strLine.find("]: ", nOpen);
    ASSERT_NE(std::string::npos, nClose) << strLine;
    CJournalWriter::stEntry entry;
    // Midnight of 2025-03-05 UTC plus the line's number in seconds, the same time the generated
    // line bears, and 250 microseconds so that the stamps aren't whole seconds.
    entry.nRealtimeUsec = 1741132800000000ull + nSecond * 1000000ull + 250;
    entry.nMonotonicUsec = 1000000ull + nSecond * 1000000ull;
    entry.strHostName = strLine.substr(16, nTag - 16);
    entry.strIdentifier = strLine.substr(nTag + 1, nOpen - nTag - 1);
    entry.strComm = entry.strIdentifier == "CRON" ? "cron" : "sshd";
    entry.strUid = "0";
    entry.strPid = strLine.substr(nOpen + 1, nClose - nOpen - 1);
    entry.strMessage = strLine.substr(nClose + 3);
    vecEntries.push_back(entry);
    // Counted before CRON lines are passed over, so the sshd entries keep their distance in time
    // and both inputs carry the same times.
    ++nSecond;
    if (entry.strIdentifier == "CRON") continue;
    // The login log is written with the program's own conversion from the very fields that go into
    // the journal, so the two replays get the same messages and any difference lies in how they
    // read them.
    vek::CJournalEntry same;
    same.m_nRealtimeUsec = entry.nRealtimeUsec;
    same.m_strHostName = entry.strHostName;
    same.m_strIdentifier = entry.strIdentifier;
    same.m_strPid = entry.strPid;
    same.m_strMessage = entry.strMessage;
    strSameLines += same.ToSyslogLine() + "\n";
  }
  std::string strError;
  // Two files, as after a rotation.
  std::vector<CJournalWriter::stEntry> vecFirst(vecEntries.begin(), vecEntries.begin() + 1000);
  std::vector<CJournalWriter::stEntry> vecSecond(vecEntries.begin() + 1000, vecEntries.end());
  ASSERT_TRUE(
      CJournalWriter::Append(m_dir.RealPath("/journal/system@1.journal"), vecFirst, strError))
      << strError;
  ASSERT_TRUE(
      CJournalWriter::Append(m_dir.RealPath("/journal/system.journal"), vecSecond, strError))
      << strError;
  m_dir.WriteFile("/same.log", strSameLines);

  CHostProcess fromJournal(m_dir, "fromjournal");
  CHostProcess again(m_dir, "again");
  CHostProcess fromLog(m_dir, "fromlog");
  fromJournal.Start({"replay", "--log-level", "0", "--journal", m_dir.RealPath("/journal")});
  again.Start({"replay", "--log-level", "0", "--journal", m_dir.RealPath("/journal")});
  fromLog.Start({"replay", "--log-level", "0", m_dir.RealPath("/same.log")});
  ASSERT_EQ(0, fromJournal.Wait()) << fromJournal.Err();
  ASSERT_EQ(0, again.Wait()) << again.Err();
  ASSERT_EQ(0, fromLog.Wait()) << fromLog.Err();
  std::string strOut = fromJournal.Out();
  // The three replays are compared whole, times and hosts included. The minimum counts below rule
  // out that they agree because nothing was read.
  EXPECT_TRUE(strOut == fromLog.Out()) << "the journal's replay differs from the log's";
  EXPECT_TRUE(strOut == again.Out()) << "two replays of the journal differ";
  EXPECT_LT(10u, CountOf(strOut, "\"SSHCRACK\""));
  EXPECT_LT(10u, CountOf(strOut, "\"success\":\"1\""));
  EXPECT_EQ("", fromJournal.Err());
  EXPECT_EQ(0u, fromJournal.TmpEntries());
}

// `crackhost run --journal-remote` on a collector without a login log: it
// follows the journals systemd-journal-remote keeps, a sender's file that
// grows and a new sender's file alike, from where they ended at the start.
TEST_F(CrackHostTest, RunWithJournalRemoteFollowsEverySendersJournal) {
  if (CJournalWriter::ToolPath().empty()) {
    if (getenv("CI") != nullptr) FAIL() << "systemd-journal-remote is missing";
    GTEST_SKIP() << "systemd-journal-remote is missing (scripts/install-deps.sh)";
  }
  // The entries are dated now because this process follows live journals and doesn't replay a past
  // one.
  const uint64_t nNowUsec = static_cast<uint64_t>(time(nullptr)) * 1000000ull;
  // The index i sets the time, pid and port of an entry, so batches with separate ranges never
  // hold the same entry twice. The microseconds in i keep a batch in order.
  auto failures = [nNowUsec](const char* pszHost, const char* pszAddress, int nFirst, int nCount) {
    std::vector<CJournalWriter::stEntry> vecEntries;
    for (int i = nFirst; i < nFirst + nCount; ++i) {
      CJournalWriter::stEntry entry;
      entry.nRealtimeUsec = nNowUsec + i;
      entry.nMonotonicUsec = 1000000ull + i;
      // The host's fourth character, repeated 32 times, serves as the id: "web7" gives 32 sevens.
      // A host name used here needs a hexadecimal digit in that place.
      entry.strBootId = std::string(32, pszHost[3]);
      entry.strMachineId = std::string(32, pszHost[3]);
      entry.strHostName = pszHost;
      entry.strComm = "sshd";
      entry.strUid = "0";
      entry.strPid = std::to_string(4000 + i);
      entry.strMessage = std::string("Failed password for root from ") + pszAddress + " port " +
                         std::to_string(40000 + i) + " ssh2";
      vecEntries.push_back(entry);
    }
    return vecEntries;
  };
  const std::string strWeb7 =
      m_dir.RealPath("/collector/var/log/journal/remote/remote-web7.journal");
  const std::string strWeb8 =
      m_dir.RealPath("/collector/var/log/journal/remote/remote-web8.journal");
  std::string strError;
  // Before the start: not read.
  ASSERT_TRUE(CJournalWriter::Append(strWeb7, failures("web7", "192.0.2.99", 0, 6), strError))
      << strError;
  std::string strLog = m_dir.RealPath("/collector.log");
  CHostProcess process(m_dir, "collector");
  process.Start({"run", "--root", m_dir.RealPath("/collector"), "--journal-remote", "--set",
                 "login_check_time=0", "--set", "login_report_period=3600", "--log-level", "4",
                 "--log", strLog});
  // Entries appended before this line is logged might count as old ones and be passed over.
  ASSERT_TRUE(WaitUntil([&] {
    return CHostProcess::ReadAll(strLog).find(
               "reading sshd's entries from the journals collected by systemd-journal-remote") !=
           std::string::npos;
  })) << CHostProcess::ReadAll(strLog);

  // The first file grows by six entries and the second file doesn't exist until now, so the two
  // ways in which new entries can arrive are both covered.
  ASSERT_TRUE(CJournalWriter::Append(strWeb7, failures("web7", "192.0.2.7", 10, 6), strError))
      << strError;
  ASSERT_TRUE(CJournalWriter::Append(strWeb8, failures("web8", "192.0.2.8", 20, 1), strError))
      << strError;
  // Only part of each warning is searched for, as the body has more fields after these. The count
  // of 6 for the first address shows that none of its appended entries was lost.
  for (const char* pszWarning :
       {"\"warn_type\":\"SSHCRACK\",\"warn_count\":6,\"warn_ip\":\"192.0.2.7\"",
        "\"warn_type\":\"SSHCRACK\",\"warn_count\":1,\"warn_ip\":\"192.0.2.8\""}) {
    EXPECT_TRUE(WaitUntil([&] { return CountOf(process.Out(), pszWarning) == 1; }))
        << pszWarning << "\n"
        << process.Out();
  }
  EXPECT_EQ(0, process.Stop());
  // Checked after the stop, when the output is complete and a late warning can no longer slip
  // past.
  EXPECT_EQ(0u, CountOf(process.Out(), "192.0.2.99"));
  EXPECT_NE(std::string::npos,
            process.Err().find("following the journals collected in /var/log/journal/remote"))
      << process.Err();
}

// A collector's folder: systemd-journal-remote keeps a file per sender,
// each of its own machine id. The replay reads every sender's entries, in
// time order.
TEST_F(CrackHostTest, ReplayOfCollectedJournalsReadsEverySender) {
  if (CJournalWriter::ToolPath().empty()) {
    if (getenv("CI") != nullptr) FAIL() << "systemd-journal-remote is missing";
    GTEST_SKIP() << "systemd-journal-remote is missing (scripts/install-deps.sh)";
  }
  struct stSender {
    const char* pszHost;
    const char* pszMachineId;
    const char* pszAddress;
    int nFailures;
  };
  // Six failures are due a warning at the 1st and the 6th, and one failure is due a single one:
  // three in all.
  const stSender senders[] = {
      {"web7", "77777777777777777777777777777777", "192.0.2.7", 6},
      {"web8", "88888888888888888888888888888888", "192.0.2.8", 1},
  };
  for (int nSender = 0; nSender < 2; ++nSender) {
    const stSender& sender = senders[nSender];
    std::vector<CJournalWriter::stEntry> vecEntries;
    for (int i = 0; i < sender.nFailures; ++i) {
      CJournalWriter::stEntry entry;
      // The senders interleave: web7's entries fall on seconds 0, 2, 4 and so on up to 10, web8's
      // single one on second 1. Neither file can simply be read after the other if time order is
      // to hold.
      entry.nRealtimeUsec = 1741132800000000ull + (2 * i + nSender) * 1000000ull;
      entry.nMonotonicUsec = 1000000ull + (2 * i + nSender) * 1000000ull;
      // Each sender has a boot id of its own, 32 times "a" or "b", both valid hexadecimal digits.
      entry.strBootId = std::string(32, static_cast<char>('a' + nSender));
      entry.strMachineId = sender.pszMachineId;
      entry.strHostName = sender.pszHost;
      entry.strComm = "sshd";
      entry.strUid = "0";
      entry.strPid = std::to_string(4000 + i);
      entry.strMessage = std::string("Failed password for root from ") + sender.pszAddress +
                         " port " + std::to_string(40000 + i) + " ssh2";
      vecEntries.push_back(entry);
    }
    std::string strError;
    ASSERT_TRUE(CJournalWriter::Append(
        m_dir.RealPath("/remote/remote-" + std::string(sender.pszHost) + ".journal"), vecEntries,
        strError))
        << strError;
  }
  CHostProcess process(m_dir, "collected");
  process.Start(
      {"replay", "--log-level", "0", "--journal", m_dir.RealPath("/remote"), "--journal-remote"});
  ASSERT_EQ(0, process.Wait()) << process.Err();
  std::string strOut = process.Out();
  for (const char* pszWarning :
       {"\"warn_type\":\"SSHCRACK\",\"warn_count\":1,\"warn_ip\":\"192.0.2.7\"",
        "\"warn_type\":\"SSHCRACK\",\"warn_count\":6,\"warn_ip\":\"192.0.2.7\"",
        "\"warn_type\":\"SSHCRACK\",\"warn_count\":1,\"warn_ip\":\"192.0.2.8\""}) {
    EXPECT_EQ(1u, CountOf(strOut, pszWarning)) << pszWarning << "\n" << strOut;
  }
  // The total rules out further warnings, such as one for counts wrongly added up across the two
  // senders.
  EXPECT_EQ(3u, CountOf(strOut, "\"SSHCRACK\""));
  // Each warning carries its sender's host: last in the body, and as the
  // line's host of origin.
  size_t nChecked = 0;
  std::istringstream lines(strOut);
  for (std::string strLine; std::getline(lines, strLine);) {
    if (strLine.find("\"T_MSG_WARN\"") == std::string::npos) continue;
    // With two senders, an address that isn't web7's must be web8's. A third sender would need a
    // real lookup here.
    const std::string strHost =
        strLine.find("\"warn_ip\":\"192.0.2.7\"") != std::string::npos ? "web7" : "web8";
    EXPECT_NE(std::string::npos, strLine.find("\"host\":\"" + strHost + "\"},\"time\":"))
        << strLine;
    const std::string strEnd = ",\"host\":\"" + strHost + "\"}";
    // Takes as many characters from the end as the expected text has. Without the min a shorter
    // line would make the unsigned subtraction wrap around, and substr would throw instead of the
    // check failing.
    EXPECT_EQ(strEnd, strLine.substr(strLine.size() - std::min(strLine.size(), strEnd.size())))
        << strLine;
    ++nChecked;
  }
  // Shows that the loop did check the three warnings and didn't pass for lack of matching lines.
  EXPECT_EQ(3u, nChecked);
  EXPECT_EQ("", process.Err());
}

}  // namespace
