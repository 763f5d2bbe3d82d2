#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/CrackHostProcess.h"
#include "support/TempRoot.h"
#include "support/TextLines.h"

namespace {

const char kAuthLog[] = "/root/var/log/auth.log";

bool Contains(const std::string& strText, const std::string& strPart) {
  return strText.find(strPart) != std::string::npos;
}

// A fresh address for line `nLine` of a flood.
std::string FloodAddress(int nLine) {
  return "10." + std::to_string(nLine / 65536) + "." + std::to_string(nLine / 256 % 256) + "." +
         std::to_string(nLine % 256);
}

// Failed password lines of `nCount` fresh addresses from `nFirst` on.
std::string Flood(int nFirst, int nCount) {
  std::string strLines;
  for (int i = nFirst; i < nFirst + nCount; ++i) strLines += FailedLine(FloodAddress(i), "root");
  return strLines;
}

// The level-4 line with which the detector counts the address's first
// failure: detection went on.
std::string Counted(const std::string& strAddress) {
  return " " + strAddress + " name -> root count:1";
}

// Checks that `strText` is whole JSON lines, none cut, and returns how many
// are first-failure warnings.
size_t ExpectWholeJsonLines(const std::string& strText) {
  EXPECT_TRUE(strText.empty() || strText.back() == '\n') << "the last line is cut";
  size_t nFirstFailures = 0;
  for (const std::string& strLine : Lines(strText)) {
    rapidjson::Document doc;
    doc.Parse(strLine.c_str(), strLine.size());
    EXPECT_FALSE(doc.HasParseError()) << strLine.substr(0, 200);
    if (Contains(strLine, R"("warn_type":"SSHCRACK","warn_count":1,)")) ++nFirstFailures;
  }
  return nFirstFailures;
}

// The number N in "...; N lines were dropped" of the first log line that
// has `strStart`, or -1.
long long DroppedIn(const std::string& strLog, const std::string& strStart) {
  size_t nAt = strLog.find(strStart);
  if (nAt == std::string::npos) return -1;
  size_t nEnd = strLog.find('\n', nAt);
  std::string strLine = strLog.substr(nAt, nEnd - nAt);
  size_t nNumber = strLine.find("; ");
  if (nNumber == std::string::npos || !Contains(strLine, " dropped")) return 0;
  return std::stoll(strLine.substr(nNumber + 2));
}

class CrackHostOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir.WriteFile(kAuthLog, "");
    m_strLog = m_dir.RealPath("/crackhost.log");
  }

  // Starts `crackhost run` on the test's root with the routine log lines in
  // `strLog` (default: the test's log) and waits until it follows the
  // root's auth.log.
  void StartRun(std::vector<std::string> vecArgs, const stHostStart& start = stHostStart(),
                const std::string& strLog = "") {
    std::string strLogPath = strLog.empty() ? m_strLog : strLog;
    std::vector<std::string> vecAll = {"run",
                                       "--root",
                                       m_dir.RealPath("/root"),
                                       "--set",
                                       "login_check_time=0",
                                       "--set",
                                       "login_report_period=3600",
                                       "--set",
                                       "crack_campaign_check=0",
                                       "--log-level",
                                       "4",
                                       "--log",
                                       strLogPath};
    vecAll.insert(vecAll.end(), vecArgs.begin(), vecArgs.end());
    m_pHost = std::make_unique<CCrackHostProcess>(CRACKHOST_PATH, m_dir.Dir(),
                                                  "host" + std::to_string(++m_nHosts));
    m_pHost->Start(vecAll, start);
    if (strLog.empty()) {
      ASSERT_TRUE(WaitUntil([&] { return Logged("start pos:0"); })) << m_pHost->Err();
    }
  }

  bool Logged(const std::string& strPart) const {
    return Contains(ReadWholeFile(m_strLog), strPart);
  }

  // For a run whose log cannot be read: appends the failure of a fresh
  // address until one is warned of in `strOutput` (one appended before the
  // log is followed is skipped as old), and returns that address.
  std::string AppendUntilWarned(const std::string& strOutput, int nFirst) {
    int nNext = nFirst;
    std::string strWarned;
    WaitUntil([&] {
      for (int i = nFirst; i < nNext; ++i) {
        if (Contains(ReadWholeFile(strOutput), "\"warn_ip\":\"" + FloodAddress(i) + "\"")) {
          strWarned = FloodAddress(i);
          return true;
        }
      }
      m_dir.AppendFile(kAuthLog, FailedLine(FloodAddress(nNext++), "root"));
      return false;
    });
    return strWarned;
  }

  // SIGTERM; the status, which must come within 5 seconds.
  int StopWithinFiveSeconds() {
    auto start = std::chrono::steady_clock::now();
    int nStatus = m_pHost->Stop(30);
    EXPECT_GT(std::chrono::seconds(5), std::chrono::steady_clock::now() - start);
    return nStatus;
  }

  CTempRoot m_dir;
  std::string m_strLog;
  std::unique_ptr<CCrackHostProcess> m_pHost;
  int m_nHosts = 0;
};

// A small tmpfs in a private mount namespace of this test process, filled
// up and emptied again on demand.
class CSmallFilesystem {
 public:
  // Mounts it at `strDir`; false with `strWhy` when this process may not.
  bool Mount(const std::string& strDir, std::string& strWhy) {
    if (geteuid() != 0) {
      strWhy = "needs root, to mount a tmpfs in a private mount namespace";
      return false;
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      strWhy = std::string("cannot make a private mount namespace: ") + strerror(errno);
      return false;
    }
    mkdir(strDir.c_str(), 0755);
    if (mount("tmpfs", strDir.c_str(), "tmpfs", 0, "size=32m") != 0) {
      strWhy = std::string("cannot mount a tmpfs: ") + strerror(errno);
      return false;
    }
    m_strDir = strDir;
    return true;
  }
  ~CSmallFilesystem() {
    if (!m_strDir.empty()) umount2(m_strDir.c_str(), MNT_DETACH);
  }

  // Writes a file until the filesystem is full.
  void Fill() {
    int nFd = open((m_strDir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_LE(0, nFd);
    std::string strChunk(1 << 16, 'f');
    while (write(nFd, strChunk.data(), strChunk.size()) > 0) {
    }
    std::string strByte = "f";
    while (write(nFd, strByte.data(), 1) > 0) {
    }
    EXPECT_EQ(ENOSPC, errno);
    close(nFd);
  }
  void Empty() { unlink((m_strDir + "/filler").c_str()); }

 private:
  std::string m_strDir;
};

// The output on a full filesystem: detection goes on, the lines wait and
// are written whole once there is room, the newest beyond the backlog are
// dropped and counted, the stop comes at once. The log on a full
// filesystem alike, while the output goes on.
TEST_F(CrackHostOutputTest, FullFilesystemKeepsDetectionRunningAndWritesAgain) {
  CSmallFilesystem tmpfs;
  std::string strWhy;
  std::string strFull = m_dir.RealPath("/full");
  if (!tmpfs.Mount(strFull, strWhy)) GTEST_SKIP() << strWhy;

  {
    SCOPED_TRACE("the output");
    std::string strOutput = strFull + "/out.jsonl";
    StartRun({"--output", strOutput});
    m_dir.AppendFile(kAuthLog, Flood(0, 10));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadWholeFile(strOutput), "SSHCRACK") == 10; }));

    tmpfs.Fill();
    m_dir.AppendFile(kAuthLog, Flood(10, 100));
    ASSERT_TRUE(WaitUntil([&] { return Logged(Counted(FloodAddress(109))); }));
    EXPECT_TRUE(WaitUntil(
        [&] { return Logged(" L2 crackhost: cannot write output file " + strOutput + ": "); }));
    // More than the backlog holds.
    const int kFlood = 25000;
    m_dir.AppendFile(kAuthLog, Flood(110, kFlood));
    ASSERT_TRUE(WaitUntil([&] { return Logged(Counted(FloodAddress(110 + kFlood - 1))); }, 120));
    EXPECT_TRUE(Logged(" L2 crackhost: 4 MiB of lines wait for output file " + strOutput +
                       "; newer lines are dropped until it takes them"));

    tmpfs.Empty();
    std::string strAgain = "crackhost: output file " + strOutput + " takes lines again";
    ASSERT_TRUE(WaitUntil([&] { return Logged(strAgain); }));
    long long nDropped = DroppedIn(ReadWholeFile(m_strLog), strAgain);
    EXPECT_LT(0, nDropped);
    EXPECT_EQ(0, StopWithinFiveSeconds());
    EXPECT_EQ(static_cast<size_t>(110 + kFlood - nDropped),
              ExpectWholeJsonLines(ReadWholeFile(strOutput)));
  }
  {
    SCOPED_TRACE("the log");
    std::string strOutput = m_dir.RealPath("/out.jsonl");
    std::string strLog = strFull + "/crackhost.log";
    m_dir.WriteFile(kAuthLog, "");
    ASSERT_EQ(0, close(open(strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640)));
    tmpfs.Fill();
    StartRun({"--output", strOutput}, stHostStart(), strLog);
    std::string strWarned = AppendUntilWarned(strOutput, 50000);
    ASSERT_NE("", strWarned);
    EXPECT_EQ("", ReadWholeFile(strLog));
    tmpfs.Empty();
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strLog), Counted(strWarned)); }));
    EXPECT_EQ(0, StopWithinFiveSeconds());
    std::string strLogText = ReadWholeFile(strLog);
    EXPECT_TRUE(Contains(strLogText, " L2 crackhost: log file " + strLog + " takes lines again"))
        << strLogText.substr(0, 2000);
    EXPECT_EQ('\n', strLogText.back());
  }
}

// Standard output a pipe whose reader stops reading: detection goes on,
// the pipe gets whole lines only, what does not fit is dropped and counted,
// and SIGTERM ends the run at once.
TEST_F(CrackHostOutputTest, StalledStandardOutputNeverHoldsDetectionBack) {
  int nPipe[2];
  ASSERT_EQ(0, pipe2(nPipe, O_CLOEXEC));
  stHostStart start;
  start.nStdoutFd = nPipe[1];
  StartRun({}, start);
  close(nPipe[1]);
  const int kFlood = 25000;
  m_dir.AppendFile(kAuthLog, Flood(0, kFlood));
  ASSERT_TRUE(WaitUntil([&] { return Logged(Counted(FloodAddress(kFlood - 1))); }, 120));
  EXPECT_TRUE(WaitUntil([&] {
    return Logged(
        " L2 crackhost: 4 MiB of lines wait for standard output; newer lines are "
        "dropped until it takes them");
  }));
  EXPECT_EQ(0, StopWithinFiveSeconds());
  EXPECT_TRUE(Logged(" lines were dropped (standard output did not take them before the stop)"));

  fcntl(nPipe[0], F_SETFL, O_NONBLOCK);
  std::string strRead;
  char szBuffer[65536];
  for (ssize_t nRead; (nRead = read(nPipe[0], szBuffer, sizeof(szBuffer))) > 0;) {
    strRead.append(szBuffer, static_cast<size_t>(nRead));
  }
  close(nPipe[0]);
  EXPECT_LT(0u, ExpectWholeJsonLines(strRead));
}

// A named pipe as the output is opened without waiting: its lines wait for
// a reader, go to it whole, and wait again for the next one once it has
// gone. A named pipe as the log that nobody ever reads holds nothing back.
// Neither a run nor a replay hangs on one: SIGTERM ends them at once.
TEST_F(CrackHostOutputTest, NamedPipesWithoutAReaderHoldNothingBack) {
  std::string strFifo = m_dir.RealPath("/out.fifo");
  ASSERT_EQ(0, mkfifo(strFifo.c_str(), 0600));
  auto readUntil = [](int nFd, const std::string& strPart) {
    std::string strRead;
    char szBuffer[4096];
    WaitUntil([&] {
      for (ssize_t nRead; (nRead = read(nFd, szBuffer, sizeof(szBuffer))) > 0;) {
        strRead.append(szBuffer, static_cast<size_t>(nRead));
      }
      return Contains(strRead, strPart);
    });
    return strRead;
  };
  {
    SCOPED_TRACE("the output");
    StartRun({"--output", strFifo});
    EXPECT_TRUE(WaitUntil([&] {
      return Logged(" L2 crackhost: output file " + strFifo +
                    " has no reader; lines wait (at most 4 MiB) until one opens it");
    }));
    m_dir.AppendFile(kAuthLog, FailedLine("192.0.2.7", "root"));
    ASSERT_TRUE(WaitUntil([&] { return Logged(Counted("192.0.2.7")); }));
    int nReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, nReader);
    std::string strFirst = readUntil(nReader, R"("warn_ip":"192.0.2.7")");
    // The lines held since the start, whole and in order.
    EXPECT_EQ(1u, ExpectWholeJsonLines(strFirst));
    EXPECT_TRUE(
        Contains(Lines(strFirst).front(), R"({"notice":"sys_login_config_error","code":0)"));
    EXPECT_TRUE(Contains(Lines(strFirst).back(), R"("warn_ip":"192.0.2.7")"));
    close(nReader);

    m_dir.AppendFile(kAuthLog, FailedLine("192.0.2.8", "root"));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(ReadWholeFile(m_strLog), "has no reader") == 2; }));
    nReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_LE(0, nReader);
    std::string strSecond = readUntil(nReader, R"("warn_ip":"192.0.2.8")");
    EXPECT_EQ(1u, Lines(strSecond).size()) << strSecond;
    EXPECT_EQ(1u, ExpectWholeJsonLines(strSecond));
    EXPECT_EQ(0, StopWithinFiveSeconds());
    close(nReader);
  }
  {
    SCOPED_TRACE("the log");
    std::string strOutput = m_dir.RealPath("/log_fifo.jsonl");
    m_dir.WriteFile(kAuthLog, "");
    StartRun({"--output", strOutput}, stHostStart(), strFifo);
    EXPECT_NE("", AppendUntilWarned(strOutput, 0));
    EXPECT_EQ(0, StopWithinFiveSeconds());
  }
  {
    SCOPED_TRACE("a replay");
    m_dir.WriteFile("/replay.log", FailedLine("192.0.2.7", "root"));
    m_pHost = std::make_unique<CCrackHostProcess>(CRACKHOST_PATH, m_dir.Dir(), "replay");
    std::string strReplayLog = m_dir.RealPath("/replay_crackhost.log");
    m_pHost->Start({"replay", "--output", strFifo, "--log-level", "4", "--log", strReplayLog,
                    m_dir.RealPath("/replay.log")});
    // The first tick's lines are logged before the output is waited for.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadWholeFile(strReplayLog), "start pos:0"); }));
    EXPECT_EQ(128 + SIGTERM, StopWithinFiveSeconds()) << m_pHost->Err();
  }
}

}  // namespace
