#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/CrackHostProcess.h"
#include "support/TempRoot.h"
#include "support/TextLines.h"

namespace {

// More than any of these runs needs: a replay whose input is read whole
// would pass it.
const long kMemoryBoundKiB = 160 * 1024;

const char kStartNotice[] = R"({"notice":"sys_login_config_error","code":0})";

// "YYYY-mm-dd HH:MM:SS L<level> ..." with digits where the letters are.
bool IsLogLine(const std::string& strLine) {
  const std::string strForm = "dddd-dd-dd dd:dd:dd Ld ";
  if (strLine.size() <= strForm.size()) return false;
  for (size_t i = 0; i < strForm.size(); ++i) {
    bool bDigit = strLine[i] >= '0' && strLine[i] <= '9';
    if (strForm[i] == 'd' ? !bDigit : strLine[i] != strForm[i]) return false;
  }
  return true;
}

bool Contains(const std::string& strText, const std::string& strPart) {
  return strText.find(strPart) != std::string::npos;
}

std::string Joined(const std::vector<std::string>& vecArgs) {
  std::string strJoined;
  for (const std::string& strArg : vecArgs) strJoined += strArg + " ";
  return strJoined;
}

class CrackHostOperatorTest : public ::testing::Test {
 protected:
  void SetUp() override { chmod(m_dir.Dir().c_str(), 0755); }

  std::unique_ptr<CCrackHostProcess> Host(const std::string& strName) {
    return std::make_unique<CCrackHostProcess>(CRACKHOST_PATH, m_dir.Dir(), strName);
  }

  // A root for `crackhost run` with an empty auth.log; returns its path.
  std::string MakeRunRoot(const std::string& strName) {
    m_dir.WriteFile("/" + strName + "/var/log/auth.log", "");
    return m_dir.RealPath("/" + strName);
  }

  // Starts `crackhost run` on `strRoot` with the routine log lines in
  // `strLog`, and waits until it follows the root's auth.log: lines appended
  // before that would be skipped as old.
  void StartRun(CCrackHostProcess& host, const std::string& strRoot, const std::string& strLog,
                std::vector<std::string> vecArgs, const stHostStart& start = stHostStart()) {
    std::vector<std::string> vecAll = {
        "run",         "--root", strRoot, "--set", "login_check_time=0",
        "--log-level", "4",      "--log", strLog};
    vecAll.insert(vecAll.end(), vecArgs.begin(), vecArgs.end());
    host.Start(vecAll, start);
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strLog), "start pos:0"); }))
        << host.Err();
  }

  // Writes an executable script.
  std::string WriteScript(const std::string& strPath, const std::string& strText) {
    m_dir.WriteFile(strPath, strText);
    chmod(m_dir.RealPath(strPath).c_str(), 0755);
    return m_dir.RealPath(strPath);
  }

  CTempRoot m_dir;
};

// What a log held, on standard error with --summary; without it, and with
// standard error no terminal, nothing at all at the default log level.
TEST_F(CrackHostOperatorTest, ReplaySummarySaysWhatTheLogHeld) {
  std::string strLog;
  for (int i = 0; i < 7; ++i) strLog += FailedLine("192.0.2.7", i < 5 ? "root" : "admin");
  strLog +=
      "Mar  5 10:09:09 host sshd[4250]: Accepted password for root from 192.0.2.7 port "
      "50514 ssh2\n";
  strLog += FailedLine("198.51.100.9", "invalid user oracle");
  strLog +=
      "Mar  5 10:03:00 host sshd[4300]: Failed password for invalid user test from "
      "198.51.100.9 port 41000 ssh2\n";
  strLog += "Mar  5 10:04:00 host CRON[77]: pam_unix(cron:session): session opened for user root\n";
  m_dir.WriteFile("/auth.log", strLog);
  std::string strInput = m_dir.RealPath("/auth.log");

  auto summary = Host("summary");
  summary->Start({"replay", "--summary", "--output", m_dir.RealPath("/found.jsonl"), strInput});
  ASSERT_EQ(0, summary->Wait()) << summary->Err();
  const std::vector<std::string> vecSummary = {
      "crackhost: replay summary",
      "  lines read            11",
      "  sshd login attempts   10 recognised: 9 failed, 1 successful",
      "  distinct addresses    2",
      "  warnings by type (distinct: addresses; prefixes of SSHCRACKNET, users of SSHSPRAY, "
      "hosts of SSHCAMPAIGN):",
      "    type              warnings  distinct  highest",
      "    SSHCRACK                 2         1        6",
      "    SSHINVALIDCRACK          1         1        1",
      "    SSHCRACKOK               1         1        7",
      "    SSHLOGIN                 1         1        1",
      "  top 2 addresses by failed attempts:",
      "    address       failed  users  first            last             login after "
      "failures",
      "    192.0.2.7          7      2  Mar  5 10:01:02  Mar  5 10:09:09  yes (root)",
      "    198.51.100.9       2      2  Mar  5 10:01:02  Mar  5 10:03:00  no",
  };
  EXPECT_EQ(vecSummary, Lines(summary->Err()));

  // sshd's lines that no form took, by form, and the bans that [ban] would
  // have set: the CRON line is no sshd line.
  strLog +=
      "Mar  5 10:05:00 host sshd[4301]: Received disconnect from 203.0.113.5 port 4410:11: Bye "
      "[preauth]\n"
      "Mar  5 10:05:01 host sshd[4302]: Received disconnect from 203.0.113.6 port 4411:11: Bye "
      "[preauth]\n";
  m_dir.WriteFile("/missed.log", strLog);
  m_dir.WriteFile("/ban.conf", "[ban]\nmaxretry = 3\n");
  auto missed = Host("missed");
  missed->Start({"replay", "--print-missed", "--config", m_dir.RealPath("/ban.conf"), "--output",
                 m_dir.RealPath("/missed.jsonl"), m_dir.RealPath("/missed.log")});
  ASSERT_EQ(0, missed->Wait()) << missed->Err();
  std::vector<std::string> vecMissed = vecSummary;
  vecMissed[1] = "  lines read            13";
  vecMissed.insert(vecMissed.begin() + 10,
                   "  bans (dry run)        1 addresses or prefixes banned by " +
                       m_dir.RealPath("/ban.conf") + ", 1 bans in all");
  vecMissed.push_back("  sshd lines no form recognised: 2 in 1 forms");
  vecMissed.push_back("    2  Received disconnect from <ADDR> port <N>:<N>: Bye [preauth]");
  vecMissed.push_back(
      "      e.g. Received disconnect from 203.0.113.5 port 4410:11: Bye [preauth]");
  EXPECT_EQ(vecMissed, Lines(missed->Err()));

  auto quiet = Host("quiet");
  quiet->Start({"replay", strInput});
  ASSERT_EQ(0, quiet->Wait());
  EXPECT_EQ("", quiet->Err());
  EXPECT_EQ(ReadWholeFile(m_dir.RealPath("/found.jsonl")), quiet->Out());
}

struct stNothingCase {
  const char* pszName;
  std::string strContent;
  std::vector<std::string> vecExtra;
  const char* pszReason;
};

// A log in which the module recognised no sshd login ends with status 3
// and one line saying what the input looked like.
TEST_F(CrackHostOperatorTest, ReplayOfALogWithoutLoginsExitsThreeWithTheReason) {
  std::string strCron =
      "Mar  5 10:04:00 host CRON[77]: pam_unix(cron:session): session opened for user root\n";
  std::string strClosed =
      "Mar  5 10:04:00 host sshd[80]: Connection closed by 192.0.2.7 port 50000 [preauth]\n";
  // Two months before the replay's clock: stale once the time check is on.
  std::string strOld =
      "Jan  5 10:01:02 host sshd[12]: Failed password for root from 192.0.2.7 "
      "port 5000 ssh2\n";
  const stNothingCase cases[] = {
      {"empty", "", {}, "no sshd login was recognised in the input: it is empty"},
      {"other programs",
       strCron + strCron,
       {},
       "no sshd login was recognised in 2 lines: none comes from sshd"},
      {"sshd without logins",
       strCron + strClosed,
       {},
       "in 2 lines: 1 comes from sshd, but none is a failed or accepted login"},
      {"stale logins",
       strOld,
       {"--set", "login_check_time=1"},
       "in 1 line: 1 looks like an sshd login, but the time stamp or header layout is not one the "
       "detector reads, or stale (login_check_time is on"},
  };
  int nCase = 0;
  for (const stNothingCase& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::string strPath = "/nothing" + std::to_string(nCase) + ".log";
    m_dir.WriteFile(strPath, c.strContent);
    std::vector<std::string> vecArgs = {"replay"};
    vecArgs.insert(vecArgs.end(), c.vecExtra.begin(), c.vecExtra.end());
    vecArgs.push_back(m_dir.RealPath(strPath));
    auto host = Host("nothing" + std::to_string(nCase++));
    host->Start(vecArgs);
    EXPECT_EQ(3, host->Wait());
    std::vector<std::string> vecErr = Lines(host->Err());
    ASSERT_EQ(1u, vecErr.size()) << host->Err();
    EXPECT_TRUE(Contains(vecErr[0], c.pszReason)) << vecErr[0];
    EXPECT_EQ(std::vector<std::string>{kStartNotice}, Lines(WithoutTimeAndHost(host->Out())));
  }
}

struct stBadCase {
  const char* pszName;
  std::vector<std::string> vecArgs;
  stHostStart start;
  std::string strReason;
};

// Inputs that cannot be a log, outputs that would feed the detector its own
// lines, switches files that could block or flood, and bad hook options:
// status 2 and one line, at once and in bounded memory, before the module
// writes anything.
TEST_F(CrackHostOperatorTest, BadInputsExitTwoWithOneLineInBoundedMemory) {
  std::string strLog = FailedLine("192.0.2.7", "root");
  m_dir.WriteFile("/auth.log", strLog);
  std::string strInput = m_dir.RealPath("/auth.log");
  m_dir.WriteFile("/auth.log.gz", std::string("\x1f\x8b\x08\x00", 4) + "rest");
  m_dir.WriteFile("/xz.log", std::string("\xfd"
                                         "7zXZ\0rest",
                                         10));
  m_dir.WriteFile("/zstd.log", std::string("\x28\xb5\x2f\xfdrest", 8));
  m_dir.WriteFile("/bzip2.log", "BZh91AY&SY");
  m_dir.WriteFile("/wtmp", std::string("\x07\0\0\0\x2a\0\0\0pts/0", 13) + strLog);
  m_dir.WriteFile("/big_switches", std::string(2 << 20, '#'));
  std::string strFifo = m_dir.RealPath("/switches.fifo");
  ASSERT_EQ(0, mkfifo(strFifo.c_str(), 0600));
  std::string strRoot = MakeRunRoot("root");
  std::string strHook = WriteScript("/hook", "#!/bin/sh\nexit 0\n");
  m_dir.WriteFile("/not_executable", "#!/bin/sh\n");

  stHostStart noStart;
  stHostStart zeroIn;
  zeroIn.strStdin = "/dev/zero";
  stHostStart xzIn;
  xzIn.strStdin = m_dir.RealPath("/xz.log");
  stHostStart stdoutClosed;
  stdoutClosed.vecClosed = {1};
  const stBadCase cases[] = {
      {"a device", {"replay", "/dev/zero"}, noStart, "cannot read /dev/zero: it is a device"},
      {"a device on standard input",
       {"replay", "-"},
       zeroIn,
       "cannot read standard input: it is a device"},
      {"gzip",
       {"replay", m_dir.RealPath("/auth.log.gz")},
       noStart,
       "auth.log.gz is compressed (gzip); uncompress it onto standard input, e.g. zcat "},
      {"xz on standard input",
       {"replay", "-"},
       xzIn,
       "standard input is compressed (xz); uncompress it first, e.g. xzcat FILE | crackhost "
       "replay -"},
      {"zstd", {"replay", m_dir.RealPath("/zstd.log")}, noStart, "is compressed (zstd)"},
      {"bzip2",
       {"replay", strInput, m_dir.RealPath("/bzip2.log")},
       noStart,
       "is compressed (bzip2)"},
      {"binary",
       {"replay", m_dir.RealPath("/wtmp")},
       noStart,
       "wtmp holds binary data (a NUL byte in its first 4096 bytes), not a text log"},
      {"output is the input",
       {"replay", "--output", strInput, strInput},
       noStart,
       "the output is one of the inputs"},
      {"log is the input",
       {"replay", "--log", strInput, "-"},
       [&] {
         stHostStart s;
         s.strStdin = strInput;
         return s;
       }(),
       "the log file is one of the inputs"},
      {"output is a login log",
       {"run", "--root", strRoot, "--output", strRoot + "/var/log/auth.log"},
       noStart,
       "the output is the login log /var/log/auth.log"},
      {"missing root",
       {"run", "--root", m_dir.RealPath("/no/such/root")},
       noStart,
       "--root " + m_dir.RealPath("/no/such/root") + " is not a directory"},
      {"switches file is a pipe",
       {"run", "--root", strRoot, "--switches", strFifo},
       noStart,
       "switches.fifo: it is not a regular file"},
      {"switches file too large",
       {"run", "--root", strRoot, "--switches", m_dir.RealPath("/big_switches")},
       noStart,
       "big_switches: it is larger than 1024 KiB"},
      {"standard output closed",
       {"replay", strInput},
       stdoutClosed,
       "standard output is closed; give --output FILE"},
      {"hook missing",
       {"run", "--root", strRoot, "--on-warning", "/no/such/hook"},
       noStart,
       "--on-warning: /no/such/hook is not an executable file"},
      {"hook not executable",
       {"run", "--root", strRoot, "--on-warning", m_dir.RealPath("/not_executable")},
       noStart,
       "is not an executable file"},
      {"hook not on PATH",
       {"run", "--root", strRoot, "--on-warning", "no-such-crack-hook"},
       noStart,
       "no executable no-such-crack-hook on PATH"},
      {"unknown warning type",
       {"run", "--root", strRoot, "--on-warning", strHook, "--on-warning-types", "SSHCRACK,BAD"},
       noStart,
       "unknown warning type \"BAD\""},
      {"types without a hook",
       {"run", "--root", strRoot, "--on-warning-types", "SSHCRACK"},
       noStart,
       "--on-warning-types needs --on-warning PROGRAM"},
      {"no jobs",
       {"run", "--root", strRoot, "--on-warning", strHook, "--on-warning-jobs", "0"},
       noStart,
       "bad --on-warning-jobs (want 1 to 64): 0"},
      {"summary in run",
       {"run", "--root", strRoot, "--summary"},
       noStart,
       "unknown option for run: --summary"},
      {"sshd tag a header cannot hold",
       {"replay", "--sshd-tag", "box[1]", strInput},
       noStart,
       "bad --sshd-tag \"box[1]\": a program tag is 1 to 64 bytes"},
  };
  int nCase = 0;
  for (const stBadCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszName) + ": " + Joined(c.vecArgs));
    auto host = Host("bad" + std::to_string(nCase++));
    host->Start(c.vecArgs, c.start);
    EXPECT_EQ(2, host->Wait(20));
    std::vector<std::string> vecErr = Lines(host->Err());
    ASSERT_EQ(1u, vecErr.size()) << host->Err();
    EXPECT_EQ(0u, vecErr[0].rfind("crackhost: ", 0)) << vecErr[0];
    EXPECT_TRUE(Contains(vecErr[0], c.strReason)) << vecErr[0];
    EXPECT_EQ("", host->Out());
    EXPECT_GT(kMemoryBoundKiB, host->MaxRssKiB());
  }
  EXPECT_EQ(strLog, ReadWholeFile(strInput));
  EXPECT_EQ("", ReadWholeFile(strRoot + "/var/log/auth.log"));
}

// A line far longer than the module's line bound, from a file or standard
// input, is cut (logged once) while the lines around it count as usual, and
// memory stays bounded.
TEST_F(CrackHostOperatorTest, LongLinesAreCutInBoundedMemory) {
  const size_t kLong = 200u << 20;
  {
    std::string strPath = m_dir.RealPath("/long.log");
    FILE* pFile = fopen(strPath.c_str(), "wb");
    ASSERT_NE(nullptr, pFile);
    std::string strFirst = FailedLine("192.0.2.7", "root");
    fwrite(strFirst.data(), 1, strFirst.size(), pFile);
    std::string strChunk(1 << 20, 'x');
    for (size_t n = 0; n < kLong; n += strChunk.size()) {
      fwrite(strChunk.data(), 1, strChunk.size(), pFile);
    }
    std::string strLast = "\n" + FailedLine("192.0.2.8", "admin");
    fwrite(strLast.data(), 1, strLast.size(), pFile);
    fclose(pFile);
  }
  std::string strPath = m_dir.RealPath("/long.log");
  for (bool bStdin : {false, true}) {
    SCOPED_TRACE(bStdin ? "standard input" : "a file");
    auto host = Host(bStdin ? "long_stdin" : "long_file");
    stHostStart start;
    if (bStdin) start.strStdin = strPath;
    host->Start({"replay", bStdin ? "-" : strPath}, start);
    EXPECT_EQ(0, host->Wait());
    EXPECT_EQ(1u, CountOf(host->Out(), R"("warn_ip":"192.0.2.7")"));
    EXPECT_EQ(1u, CountOf(host->Out(), R"("warn_ip":"192.0.2.8")"));
    std::vector<std::string> vecErr = Lines(host->Err());
    ASSERT_EQ(1u, vecErr.size()) << host->Err().substr(0, 2000);
    EXPECT_TRUE(Contains(vecErr[0], " L2 crackhost: replay: line 2 of " +
                                        std::string(bStdin ? "standard input" : strPath) +
                                        " is longer than 65536 bytes; only its first 65536 are "
                                        "replayed"))
        << vecErr[0];
    EXPECT_GT(kMemoryBoundKiB, host->MaxRssKiB());
  }
}

// Standard descriptors that were closed are filled with /dev/null: messages
// go to --output and nowhere else.
TEST_F(CrackHostOperatorTest, ClosedStandardDescriptorsTakeNoFile) {
  m_dir.WriteFile("/auth.log", FailedLine("192.0.2.7", "root"));
  std::string strOutput = m_dir.RealPath("/out.jsonl");
  auto host = Host("closed");
  stHostStart start;
  start.vecClosed = {0, 1, 2};
  host->Start({"replay", "--output", strOutput, m_dir.RealPath("/auth.log")}, start);
  EXPECT_EQ(0, host->Wait());
  std::vector<std::string> vecOut = Lines(WithoutTimeAndHost(ReadWholeFile(strOutput)));
  ASSERT_EQ(3u, vecOut.size());
  EXPECT_EQ(kStartNotice, vecOut[0]);
  EXPECT_TRUE(Contains(vecOut[1], R"("warn_type":"SSHCRACK")"));
}

// The settings file of --app-dir is read where the operator put it, for
// replay and for run under another root alike. One too large to be a
// settings file makes the module say it cannot read it.
TEST_F(CrackHostOperatorTest, AppDirMeansTheSameInEveryCommand) {
  m_dir.WriteFile("/app/conf/crack_config", "rdp_warn_count = 6\n" + std::string(2 << 20, '#'));
  std::string strAppDir = m_dir.RealPath("/app");
  m_dir.WriteFile("/auth.log", FailedLine("192.0.2.7", "root"));
  auto replay = Host("appdir_replay");
  replay->Start({"replay", "--app-dir", strAppDir, m_dir.RealPath("/auth.log")});
  EXPECT_EQ(0, replay->Wait());
  EXPECT_EQ(1u, CountOf(replay->Err(), "Read Crack Cfg Fail")) << replay->Err();

  auto run = Host("appdir_run");
  run->Start({"run", "--root", MakeRunRoot("appdir_root"), "--app-dir", strAppDir});
  EXPECT_TRUE(WaitUntil([&] { return Contains(run->Err(), "Read Crack Cfg Fail"); })) << run->Err();
  run->Signal(SIGTERM);
  EXPECT_EQ(0, run->Wait(30));
}

// After log rotation moved the output and the log, SIGHUP makes crackhost
// write to new files of the same names, created 0640; the moved ones keep
// what they had.
TEST_F(CrackHostOperatorTest, SighupReopensMovedOutputAndLog) {
  std::string strRoot = MakeRunRoot("hup_root");
  std::string strOutput = m_dir.RealPath("/messages.jsonl");
  std::string strLog = m_dir.RealPath("/crackhost.log");
  auto host = Host("hup");
  host->Start({"run", "--root", strRoot, "--set", "login_check_time=0", "--log-level", "4",
               "--output", strOutput, "--log", strLog});
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strLog), "start pos:0"); }));
  m_dir.AppendFile("/hup_root/var/log/auth.log", FailedLine("192.0.2.7", "root"));
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strOutput), "192.0.2.7"); }));

  ASSERT_EQ(0, rename(strOutput.c_str(), (strOutput + ".1").c_str()));
  ASSERT_EQ(0, rename(strLog.c_str(), (strLog + ".1").c_str()));
  host->Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strLog), "output files reopened"); }));
  m_dir.AppendFile("/hup_root/var/log/auth.log", FailedLine("192.0.2.8", "admin"));
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strOutput), "192.0.2.8"); }));
  host->Signal(SIGTERM);
  EXPECT_EQ(0, host->Wait(30));

  std::string strOld = ReadWholeFile(strOutput + ".1");
  EXPECT_EQ(kStartNotice, Lines(WithoutTimeAndHost(strOld)).front());
  EXPECT_FALSE(Contains(strOld, "192.0.2.8"));
  EXPECT_TRUE(Contains(strOld, R"("warn_ip":"192.0.2.7")"));
  EXPECT_FALSE(Contains(ReadWholeFile(strOutput), R"("warn_ip":"192.0.2.7")"));
  EXPECT_FALSE(Contains(ReadWholeFile(strLog + ".1"), "output files reopened"));
  for (const std::string& strPath : {strOutput, strOutput + ".1", strLog}) {
    struct stat st;
    ASSERT_EQ(0, stat(strPath.c_str(), &st)) << strPath;
    EXPECT_EQ(0640u, st.st_mode & 0777) << strPath;
  }
}

// The runs a test hook recorded: one map of field to value per run, from
// files of "key=value" lines (values hold no line end).
std::vector<std::map<std::string, std::string>> HookRuns(const std::string& strDir) {
  std::vector<std::map<std::string, std::string>> vecRuns;
  for (const auto& entry : std::filesystem::directory_iterator(strDir)) {
    std::map<std::string, std::string> run;
    for (const std::string& strLine : Lines(ReadWholeFile(entry.path().string()))) {
      size_t nEquals = strLine.find('=');
      if (nEquals != std::string::npos)
        run[strLine.substr(0, nEquals)] = strLine.substr(nEquals + 1);
    }
    vecRuns.push_back(run);
  }
  return vecRuns;
}

// The hook gets each warning's fields in its environment and the body on
// its standard input; user names that look like shell code stay values.
TEST_F(CrackHostOperatorTest, HookGetsTheWarningAsValuesNeverAsCode) {
  m_dir.MakeDir("/runs");
  std::string strRuns = m_dir.RealPath("/runs");
  std::string strMarker = m_dir.RealPath("/pwned");
  std::string strHook =
      WriteScript("/hook",
                  "#!/bin/sh\n"
                  "f=$(mktemp " +
                      strRuns +
                      "/run.XXXXXX)\n"
                      "{ for v in CRACK_WARN_TYPE CRACK_IP CRACK_USER CRACK_COUNT "
                      "CRACK_PORT CRACK_PID CRACK_EVENT_TIME CRACK_LEVEL; do\n"
                      "    eval \"printf '%s=%s\\n' $v \\\"\\$$v\\\"\"\n"
                      "  done\n"
                      "  printf 'stdin='; cat; } > \"$f.tmp\"\n"
                      "mv \"$f.tmp\" \"$f\"\n");
  const std::vector<std::string> vecUsers = {"$(touch " + strMarker + ")", ";rm -rf " + strMarker,
                                             "a'b\"c\\d`touch " + strMarker + "`", "x\ry\tz"};
  std::string strRoot = MakeRunRoot("hook_root");
  auto host = Host("hook");
  StartRun(*host, strRoot, m_dir.RealPath("/hook.log"), {"--on-warning", strHook});
  std::string strLines;
  for (size_t i = 0; i < vecUsers.size(); ++i) {
    strLines += FailedLine("192.0.2." + std::to_string(10 + i), vecUsers[i], 100 + i);
  }
  // The time between the lines and the first hook run, for the record.
  auto appended = std::chrono::steady_clock::now();
  m_dir.AppendFile("/hook_root/var/log/auth.log", strLines);
  ASSERT_TRUE(WaitUntil([&] { return HookRuns(strRuns).size() == vecUsers.size(); }))
      << host->Err();
  RecordProperty("hook_latency_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - appended)
                                      .count()));
  host->Signal(SIGTERM);
  EXPECT_EQ(0, host->Wait(30));

  std::map<std::string, std::map<std::string, std::string>> byIp;
  for (const auto& run : HookRuns(strRuns)) byIp[run.at("CRACK_IP")] = run;
  for (size_t i = 0; i < vecUsers.size(); ++i) {
    std::string strIp = "192.0.2." + std::to_string(10 + i);
    SCOPED_TRACE(strIp);
    ASSERT_EQ(1u, byIp.count(strIp));
    std::map<std::string, std::string>& run = byIp[strIp];
    EXPECT_EQ("SSHCRACK", run["CRACK_WARN_TYPE"]);
    EXPECT_EQ(vecUsers[i], run["CRACK_USER"]);
    EXPECT_EQ("1", run["CRACK_COUNT"]);
    EXPECT_EQ("22", run["CRACK_PORT"]);
    EXPECT_EQ("N/A", run["CRACK_PID"]);
    EXPECT_EQ("Mar  5 10:01:02", run["CRACK_EVENT_TIME"]);
    EXPECT_EQ("1", run["CRACK_LEVEL"]);
    // Standard input is the body exactly as in the output.
    std::string strMessage = R"({"type":"T_MSG_WARN","body":)" + run["stdin"] + "}";
    EXPECT_EQ(1u, CountOf(WithoutTimeAndHost(host->Out()), strMessage + "\n")) << run["stdin"];
  }
  EXPECT_FALSE(std::filesystem::exists(strMarker));
  // Nothing but the line that names the source followed.
  std::vector<std::string> vecErr = Lines(host->Err());
  ASSERT_EQ(1u, vecErr.size()) << host->Err();
  EXPECT_TRUE(Contains(vecErr[0], "crackhost: following the")) << host->Err();
}

// A hook that hangs or fails costs the detector nothing: every warning of a
// burst is written at once while runs are killed at their timeout, failures
// are logged, a full queue drops warnings with a log line, and a stop ends
// within one timeout.
TEST_F(CrackHostOperatorTest, SlowAndFailingHooksDoNotHoldDetectionBack) {
  std::string strHook = WriteScript("/slow_hook",
                                    "#!/bin/sh\n"
                                    "case \"$CRACK_IP\" in *.0.1) exit 3 ;; esac\n"
                                    "sleep 5\n");
  std::string strRoot = MakeRunRoot("slow_root");
  std::string strLog = m_dir.RealPath("/slow.log");
  auto host = Host("slow");
  StartRun(*host, strRoot, strLog,
           {"--on-warning", strHook, "--on-warning-types", "SSHCRACK", "--on-warning-jobs", "1",
            "--on-warning-timeout", "1"});
  const int kBurst = 1100;  // more than the queue holds
  std::string strLines;
  for (int i = 1; i <= kBurst; ++i) {
    strLines += FailedLine("198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                           "root", 1000 + i);
  }
  m_dir.AppendFile("/slow_root/var/log/auth.log", strLines);
  // The module takes 500 lines a second; one hook run after another would
  // take over an hour.
  EXPECT_TRUE(WaitUntil(
      [&] { return CountOf(host->Out(), R"("warn_type":"SSHCRACK")") == size_t(kBurst); }, 30));
  EXPECT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strLog), "(timeout)"); }));
  host->Signal(SIGTERM);
  auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(0, host->Wait(30));
  EXPECT_GT(std::chrono::seconds(8), std::chrono::steady_clock::now() - stopping);

  std::string strLogText = ReadWholeFile(strLog);
  for (const std::string& strPart :
       {" L2 crackhost: hook: " + strHook + " for SSHCRACK 198.18.0.1 exited with status 3",
        " L2 crackhost: hook: " + strHook + " for SSHCRACK 198.18.0.2 killed after 1 s (timeout)",
        std::string(" L2 crackhost: hook: queue full (1024 warnings wait); warnings are dropped "
                    "until it drains"),
        std::string("waiting warnings dropped: stopping")}) {
    EXPECT_TRUE(Contains(strLogText, strPart)) << strPart << "\n" << strLogText.substr(0, 3000);
  }
  // Once each time the queue fills, not once for each dropped warning.
  EXPECT_GT(10u, CountOf(strLogText, "queue full"));
}

// A flood of fresh addresses, 10,000 lines a second, while the hook's one
// run waits at a gate, so that its queue is full throughout: the one
// attacker among them still gets its run, at the count it reached, since a
// full queue drops warnings of count 1 first; every drop is counted.
TEST_F(CrackHostOperatorTest, HookRunsForTheAttackerUnderAFloodOfFreshAddresses) {
  std::string strGate = m_dir.RealPath("/gate");
  std::string strRuns = m_dir.RealPath("/flood_runs");
  m_dir.WriteFile("/gate", "");
  std::string strHook = WriteScript("/flood_hook",
                                    "#!/bin/sh\n"
                                    "while [ -e " +
                                        strGate +
                                        " ]; do sleep 0.05; done\n"
                                        "printf '%s %s\\n' \"$CRACK_IP\" \"$CRACK_COUNT\" >> " +
                                        strRuns + "\n");
  std::string strRoot = MakeRunRoot("flood_root");
  std::string strLog = m_dir.RealPath("/flood.log");
  auto host = Host("flood");
  StartRun(*host, strRoot, strLog,
           {"--on-warning", strHook, "--on-warning-types", "SSHCRACK", "--on-warning-jobs", "1",
            "--on-warning-timeout", "300", "--set", "login_report_period=3600"});
  const int kFlood = 10000;
  const std::string strAttacker = "192.0.2.66";
  // Batches every 10 ms for a second; the attacker's six failures among
  // them, one every thousand lines.
  auto start = std::chrono::steady_clock::now();
  for (int nBatch = 0; nBatch < 100; ++nBatch) {
    std::string strLines;
    for (int i = nBatch * 100; i < (nBatch + 1) * 100; ++i) {
      strLines += FailedLine("10.9." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                             "root", 1000 + i % 5000);
      if (i >= 3000 && i % 1000 == 0) strLines += FailedLine(strAttacker, "root", 7);
    }
    m_dir.AppendFile("/flood_root/var/log/auth.log", strLines);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (nBatch + 1)));
  }
  std::string strLast = "10.9." + std::to_string((kFlood - 1) / 256) + "." +
                        std::to_string((kFlood - 1) % 256) + " name -> root count:1";
  ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strLog), strLast); }, 120));
  EXPECT_EQ("", ReadWholeFile(strRuns));

  std::filesystem::remove(strGate);
  // The run that waited at the gate, then the 1024 that were queued.
  ASSERT_TRUE(WaitUntil([&] { return Lines(ReadWholeFile(strRuns)).size() == 1025; }, 120))
      << Lines(ReadWholeFile(strRuns)).size();
  host->Signal(SIGTERM);
  EXPECT_EQ(0, host->Wait(30));
  std::string strRunsText = ReadWholeFile(strRuns);
  EXPECT_EQ(1u, CountOf(strRunsText, strAttacker + " "));
  EXPECT_EQ(1u, CountOf(strRunsText, strAttacker + " 6\n"));
  // Every warning was sent: the flood's, and the attacker's at 1 and 6.
  const int kWarnings = kFlood + 2;
  EXPECT_EQ(static_cast<size_t>(kWarnings), CountOf(host->Out(), R"("warn_type":"SSHCRACK")"));
  std::string strDropped = std::to_string(kWarnings - 1025);
  std::string strLogText = ReadWholeFile(strLog);
  EXPECT_EQ(1u, CountOf(strLogText, " L2 crackhost: hook: queue full (1024 warnings wait)"));
  EXPECT_TRUE(Contains(strLogText, " L2 crackhost: hook: " + strDropped +
                                       " warnings were dropped while the queue was full (" +
                                       strDropped + " of count 1)"))
      << strLogText.substr(strLogText.find("crackhost: hook:"), 2000);
}

// The shipped nftables hook adds an address to the set of its family once a
// warning's count is reached; nothing but the checked address reaches nft.
TEST_F(CrackHostOperatorTest, ShippedNftHookBlocksAddressesOnly) {
  m_dir.MakeDir("/bin");
  std::string strCalls = m_dir.RealPath("/nft.calls");
  WriteScript("/bin/nft",
              "#!/bin/sh\n"
              "printf '%s\\n' \"$*\" >> " +
                  strCalls +
                  "\n"
                  "[ \"$1\" = list ] && exit 1\n"
                  "[ \"$1\" = -f ] && cat > /dev/null\n"
                  "exit 0\n");
  std::string strRoot = MakeRunRoot("nft_root");
  auto host = Host("nft");
  stHostStart start;
  start.vecEnv = {{"PATH", m_dir.RealPath("/bin") + ":/usr/bin:/bin"}};
  StartRun(*host, strRoot, m_dir.RealPath("/nft.log"), {"--on-warning", CRACK_NFT_HOOK_PATH},
           start);
  std::string strLines;
  for (int i = 0; i < 6; ++i) {
    strLines += FailedLine("192.0.2.7", "root");
    strLines += FailedLine("2001:db8::5", "$(reboot)");
  }
  strLines += FailedLine("198.51.100.1", "root");  // count 1: below the hook's threshold
  m_dir.AppendFile("/nft_root/var/log/auth.log", strLines);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadWholeFile(strCalls), "add element") == 2; }))
      << host->Err();
  host->Signal(SIGTERM);
  EXPECT_EQ(0, host->Wait(30));
  std::string strNft = ReadWholeFile(strCalls);
  EXPECT_TRUE(
      Contains(strNft, "add element inet crackhost_hook blocked4 { 192.0.2.7 timeout 1h }\n"))
      << strNft;
  EXPECT_TRUE(
      Contains(strNft, "add element inet crackhost_hook blocked6 { 2001:db8::5 timeout 1h }\n"))
      << strNft;
  EXPECT_FALSE(Contains(strNft, "198.51.100.1"));
  EXPECT_FALSE(Contains(strNft, "reboot"));
  EXPECT_TRUE(Contains(host->Err(), "nft-blocklist: SSHCRACK 6: 192.0.2.7 (ipv4) dropped for 1h"));
}

// What a terminal shows for a replay with log lines on it: whole log lines,
// the progress line drawn again below them, never mixed into one; then the
// summary.
TEST_F(CrackHostOperatorTest, ProgressLineStaysReadableBelowLogLines) {
  std::string strLog;
  for (int i = 0; i < 20000; ++i) {
    strLog += FailedLine("198.18." + std::to_string(i % 200) + "." + std::to_string(1 + i % 7),
                         i % 3 ? "root" : "invalid user x", 1000 + i % 5000);
  }
  m_dir.WriteFile("/tty.log", strLog);
  std::string strOutput = m_dir.RealPath("/tty.jsonl");
  CArgList argv(CRACKHOST_PATH,
                {"replay", "--log-level", "4", "--output", strOutput, m_dir.RealPath("/tty.log")});
  int nMaster = -1;
  struct winsize size = {};
  size.ws_row = 50;
  size.ws_col = 200;
  pid_t nPid = forkpty(&nMaster, nullptr, nullptr, &size);
  ASSERT_LE(0, nPid);
  if (nPid == 0) {
    execv(CRACKHOST_PATH, argv.Get());
    _exit(127);
  }
  std::string strRaw;
  char szBuffer[65536];
  for (;;) {
    ssize_t nRead = read(nMaster, szBuffer, sizeof(szBuffer));
    if (nRead <= 0) break;  // EIO once the child has closed the terminal
    strRaw.append(szBuffer, static_cast<size_t>(nRead));
  }
  close(nMaster);
  int nStatus = 0;
  ASSERT_EQ(nPid, waitpid(nPid, &nStatus, 0));
  EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);

  // A terminal of lines: "\r\033[K" erases the current line.
  std::vector<std::string> vecScreen;
  std::string strCurrent;
  for (size_t i = 0; i < strRaw.size(); ++i) {
    if (strRaw.compare(i, 4, "\r\033[K") == 0) {
      strCurrent.clear();
      i += 3;
    } else if (strRaw[i] == '\r' && i + 1 < strRaw.size() && strRaw[i + 1] == '\n') {
      // The terminal's own line end.
    } else if (strRaw[i] == '\n') {
      vecScreen.push_back(strCurrent);
      strCurrent.clear();
    } else {
      strCurrent += strRaw[i];
    }
  }
  size_t nLogLines = 0;
  bool bSummary = false;
  for (const std::string& strLine : vecScreen) {
    EXPECT_FALSE(Contains(strLine, "crackhost: replay: ")) << strLine;
    if (strLine == "crackhost: replay summary") bSummary = true;
    if (!bSummary) {
      EXPECT_TRUE(IsLogLine(strLine)) << strLine;
      ++nLogLines;
    }
  }
  EXPECT_LT(1000u, nLogLines);
  EXPECT_TRUE(bSummary);
  EXPECT_TRUE(Contains(strRaw, "\n\r\033[Kcrackhost: replay: ") ||
              Contains(strRaw, "\r\n\r\033[Kcrackhost: replay: "))
      << "the progress line is never drawn again below a log line";
  EXPECT_EQ("", strCurrent);
}

// Runs a command to its end; true when it exited 0. Its output goes to
// `strOutput`.
bool RunTool(const std::vector<std::string>& vecArgs, std::string& strOutput) {
  std::string strCommand;
  for (const std::string& strArg : vecArgs) {
    std::string strQuoted = "'";
    for (char c : strArg) strQuoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    strCommand += strQuoted + "' ";
  }
  strCommand += "2>&1";
  FILE* pPipe = popen(strCommand.c_str(), "r");
  if (pPipe == nullptr) return false;
  char szBuffer[4096];
  size_t nRead;
  strOutput.clear();
  while ((nRead = fread(szBuffer, 1, sizeof(szBuffer), pPipe)) > 0)
    strOutput.append(szBuffer, nRead);
  return pclose(pPipe) == 0;
}

bool HasProgram(const char* pszName) {
  std::string strOutput;
  return RunTool({"sh", "-c", std::string("command -v ") + pszName}, strOutput);
}

// The package made by cpack installs into a fresh dpkg database, and the
// crackhost it installed runs with its own libraries and module.
TEST_F(CrackHostOperatorTest, DebianPackageInstallsAndRuns) {
  for (const char* pszTool : {"cpack", "dpkg", "dpkg-deb"}) {
    if (!HasProgram(pszTool)) {
      if (getenv("CI") != nullptr) FAIL() << pszTool << " is missing; CI must install it";
      GTEST_SKIP() << pszTool << " is missing (Debian packages cmake and dpkg)";
    }
  }
  std::string strPackages = m_dir.RealPath("/packages");
  std::string strOutput;
  ASSERT_TRUE(RunTool({"cpack", "-G", "DEB", "-B", strPackages, "--config",
                       std::string(CRACK_BUILD_DIR) + "/CPackConfig.cmake"},
                      strOutput))
      << strOutput;
  std::string strDeb;
  for (const auto& entry : std::filesystem::directory_iterator(strPackages)) {
    if (entry.path().extension() == ".deb") strDeb = entry.path().string();
  }
  ASSERT_NE("", strDeb) << strOutput;

  ASSERT_TRUE(RunTool({"dpkg-deb", "--field", strDeb, "Depends"}, strOutput));
  // The pattern library the build found: PCRE 8.x, or PCRE2 where that is gone.
  EXPECT_TRUE(Contains(strOutput, "libpcre3") || Contains(strOutput, "libpcre2-8")) << strOutput;
  std::string strControl = m_dir.RealPath("/control");
  std::filesystem::create_directories(strControl);
  ASSERT_TRUE(RunTool({"dpkg-deb", "-e", strDeb, strControl}, strOutput)) << strOutput;
  EXPECT_EQ("/etc/crackhost/switches\n/etc/crackhost/crackhost.conf\n/etc/logrotate.d/crackhost\n",
            ReadWholeFile(strControl + "/conffiles"));

  // A dpkg database of its own; the maintainer scripts run outside the
  // throw-away root and leave the real system alone there.
  std::string strTarget = m_dir.RealPath("/target");
  std::filesystem::create_directories(strTarget + "/var/lib/dpkg/info");
  std::filesystem::create_directories(strTarget + "/var/lib/dpkg/updates");
  m_dir.WriteFile("/target/var/lib/dpkg/status", "");
  ASSERT_TRUE(RunTool({"dpkg", "--root=" + strTarget, "--force-script-chrootless",
                       "--force-depends", "--force-not-root", "--log=/dev/null", "-i", strDeb},
                      strOutput))
      << strOutput;
  for (const char* pszPath :
       {"/usr/bin/crackhost", "/usr/lib/systemd/system/crackhost.service",
        "/etc/logrotate.d/crackhost", "/etc/crackhost/switches", "/etc/crackhost/crackhost.conf",
        "/usr/share/man/man1/crackhost.1.gz", "/usr/share/bash-completion/completions/crackhost",
        "/usr/share/crackhost/hooks/nft-blocklist", "/usr/share/doc/crackhost/copyright",
        "/usr/share/doc/crackhost/changelog.gz", "/usr/lib/crackhost/libvekhost.so.1"}) {
    EXPECT_TRUE(std::filesystem::exists(strTarget + pszPath)) << pszPath;
  }
  // The host library is crackhost's own: nothing of it in the system's
  // library path.
  EXPECT_FALSE(std::filesystem::exists(strTarget + "/usr/lib/libvekhost.so.1"));
  std::string strUnit = ReadWholeFile(strTarget + "/usr/lib/systemd/system/crackhost.service");
  EXPECT_TRUE(Contains(strUnit,
                       "ExecStart=/usr/bin/crackhost run --switches "
                       "/etc/crackhost/switches --output "
                       "/var/log/crackhost/messages.jsonl\n"));
  EXPECT_TRUE(Contains(strUnit, "\nUMask=0027\n"));

  std::string strInstalled = strTarget + "/usr/bin/crackhost";
  ASSERT_TRUE(RunTool({strInstalled, "--version"}, strOutput));
  EXPECT_EQ(std::string("crackhost ") + CRACK_VERSION + "\n", strOutput);

  // crackhost run, as the unit starts it, on a root of its own.
  std::string strRoot = MakeRunRoot("package_root");
  CCrackHostProcess host(strInstalled, m_dir.Dir(), "package_run");
  StartRun(host, strRoot, m_dir.RealPath("/package_run.log"),
           {"--switches", strTarget + "/etc/crackhost/switches"});
  EXPECT_EQ(kStartNotice, Lines(WithoutTimeAndHost(host.Out())).front());
  // The installed libraries, not the build tree's.
  bool bModule = false, bHostLibrary = false;
  for (const std::string& strMap :
       Lines(ReadWholeFile("/proc/" + std::to_string(host.Pid()) + "/maps"))) {
    if (!Contains(strMap, strTarget + "/usr/lib/")) continue;
    bModule = bModule || Contains(strMap, "/crackhost/libcrack.so");
    bHostLibrary = bHostLibrary || Contains(strMap, "/libvekhost.so");
  }
  EXPECT_TRUE(bModule);
  EXPECT_TRUE(bHostLibrary);
  m_dir.AppendFile("/package_root/var/log/auth.log", FailedLine("192.0.2.7", "root"));
  EXPECT_TRUE(WaitUntil([&] { return Contains(host.Out(), R"("warn_ip":"192.0.2.7")"); }));
  host.Signal(SIGTERM);
  EXPECT_EQ(0, host.Wait(30));

  ASSERT_TRUE(RunTool({"dpkg", "--root=" + strTarget, "--force-script-chrootless",
                       "--force-not-root", "--log=/dev/null", "--purge", "crackhost"},
                      strOutput))
      << strOutput;
  EXPECT_FALSE(std::filesystem::exists(strInstalled));
  EXPECT_FALSE(std::filesystem::exists(strTarget + "/etc/crackhost/switches"));
}

}  // namespace
