#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/ArgList.h"
#include "support/CrackHostProcess.h"
#include "support/TempRoot.h"
#include "support/TextLines.h"

namespace {

const char kAuthLog[] = "/var/log/auth.log";

// The fast writer's rate. A sanitizer makes the detector several times
// slower, so that its budget per tick covers fewer lines than 5,000 a second
// and it falls behind by more than a rotation: a file rotated twice before
// it is read loses what the second rotation took away.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kFastRate = 1000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const int kFastRate = 1000;
#else
const int kFastRate = 5000;
#endif
#else
const int kFastRate = 5000;
#endif

// One crackhost process, its standard output and error in files.
class CHostProcess : public CCrackHostProcess {
 public:
  CHostProcess(const std::string& strOut, const std::string& strErr)
      : CCrackHostProcess(CRACKHOST_PATH, stOutputFiles{strOut, strErr}) {}
};

// Follows crackhost's output file: the addresses of its first-failure
// warnings, and the other warnings by kind and address.
class COutputFollower {
 public:
  explicit COutputFollower(const std::string& strPath) : m_strPath(strPath) {}

  // Reads what was added since the last call.
  void Update() {
    std::string strContent = ReadWholeFile(m_strPath);
    size_t nEnd = strContent.rfind('\n');
    if (nEnd == std::string::npos || nEnd + 1 <= m_nDone) return;
    for (const std::string& strLine : Lines(strContent.substr(m_nDone, nEnd + 1 - m_nDone))) {
      std::string strKind = Field(strLine, "warn_type");
      if (strKind.empty()) continue;
      std::string strIp = Field(strLine, "warn_ip");
      if (strKind == "SSHCRACK" && strLine.find("\"warn_count\":1,") != std::string::npos) {
        ++m_mapFirstFailures[strIp];
      } else {
        ++m_mapOther[strKind + " " + strIp];
      }
    }
    m_nDone = nEnd + 1;
  }

  size_t FirstFailures() const { return m_mapFirstFailures.size(); }
  const std::map<std::string, int>& FirstFailureCounts() const { return m_mapFirstFailures; }
  int Other(const std::string& strKindAndIp) const {
    auto it = m_mapOther.find(strKindAndIp);
    return it == m_mapOther.end() ? 0 : it->second;
  }

 private:
  static std::string Field(const std::string& strLine, const std::string& strKey) {
    std::string strStart = "\"" + strKey + "\":\"";
    size_t nAt = strLine.find(strStart);
    if (nAt == std::string::npos) return "";
    nAt += strStart.size();
    return strLine.substr(nAt, strLine.find('"', nAt) - nAt);
  }

  std::string m_strPath;
  size_t m_nDone = 0;
  std::map<std::string, int> m_mapFirstFailures;
  std::map<std::string, int> m_mapOther;
};

// The address of line number `nLine` of a run: one of its own.
std::string Address(int nRun, int nLine) {
  return "10." + std::to_string(nRun * 64 + nLine / 65536) + "." +
         std::to_string(nLine / 256 % 256) + "." + std::to_string(nLine % 256);
}

std::string FailedLine(const std::string& strIp, const std::string& strUser) {
  return "Mar  5 10:01:02 host sshd[4242]: Failed password for " + strUser + " from " + strIp +
         " port 40022 ssh2\n";
}

// The syslog daemon of the test: appends to the log through a descriptor
// of its own, as the daemon does, and rotates the log the ways rotation
// tools do.
class CLogWriter {
 public:
  CLogWriter(const CTempRoot& root) : m_root(root) { Reopen(); }
  ~CLogWriter() {
    if (m_nFd >= 0) close(m_nFd);
  }

  void Write(const std::string& strText) {
    ASSERT_EQ(static_cast<ssize_t>(strText.size()), write(m_nFd, strText.data(), strText.size()));
  }
  // What a reopening daemon does after a rotation (or its HUP).
  void Reopen() {
    if (m_nFd >= 0) close(m_nFd);
    m_nFd = open(m_root.RealPath(kAuthLog).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640);
    ASSERT_GE(m_nFd, 0);
  }
  // auth.log.N becomes auth.log.N+1, as before each rotation.
  void ShiftRotated() {
    for (int i = 3; i >= 1; --i) {
      std::string strFrom = m_root.RealPath(std::string(kAuthLog) + "." + std::to_string(i));
      if (std::filesystem::exists(strFrom)) {
        std::filesystem::rename(
            strFrom, m_root.RealPath(std::string(kAuthLog) + "." + std::to_string(i + 1)));
      }
    }
  }

 private:
  const CTempRoot& m_root;
  int m_nFd = -1;
};

class CrackHostRotationTest : public ::testing::Test {
 protected:
  CHostProcess* StartHost(const std::string& strName) {
    m_pHost.reset(new CHostProcess(m_root.RealPath("/" + strName + ".out"),
                                   m_root.RealPath("/" + strName + ".err")));
    m_strLog = m_root.RealPath("/" + strName + ".log");
    m_pHost->Start({"run", "--root", m_root.RealPath("/"), "--set", "logon=1", "--set",
                    "login_check_time=0", "--set", "login_report_period=3600", "--set",
                    "crack_campaign_check=0", "--output", m_root.RealPath("/" + strName + ".out"),
                    "--log", m_strLog, "--log-level", "4"});
    return m_pHost.get();
  }

  bool Logged(const std::string& strPart) const {
    return ReadWholeFile(m_strLog).find(strPart) != std::string::npos;
  }

  CTempRoot m_root;
  std::unique_ptr<CHostProcess> m_pHost;
  std::string m_strLog;
};

// A writer at a steady rate, and a rotation of each kind in turn while it
// writes: every line written before the stop is counted once, the lines of
// the rotated files included. Truncation keeps no copy, so the writer lets
// the detector catch up before it; the others happen in full flow: a
// deleted file is read through the descriptor the detector holds, and of
// two renames 30 ms apart the file that was at the path in between is read
// too. Within the flood a brute force ends in a successful login just
// before a rotation and is reported as one.
TEST_F(CrackHostRotationTest, EveryLineIsCountedOnceThroughRotationsAndFloods) {
  enum eRotation { kRenameCreate, kCopyTruncate, kTruncate, kDeleteRecreate, kTwoRenames, kNone };
  const char* const kNames[] = {"rename and create",   "copy and truncate",       "truncate",
                                "delete and recreate", "two renames 30 ms apart", "after the last"};
  struct stRun {
    int nLinesPerSecond;
    int nSegmentMs;  // writing between two rotations
  } const runs[] = {{200, 1500}, {kFastRate, 1000}};
  for (int nRun = 0; nRun < 2; ++nRun) {
    const stRun& run = runs[nRun];
    SCOPED_TRACE(run.nLinesPerSecond);
    m_root.Remove("/var/log");
    m_root.WriteFile(kAuthLog, "");
    StartHost("run" + std::to_string(nRun));
    ASSERT_TRUE(WaitUntil([&] { return Logged("file /var/log/auth.log start pos:0"); }, 30));
    COutputFollower output(m_root.RealPath("/run" + std::to_string(nRun) + ".out"));
    CLogWriter writer(m_root);

    int nWritten = 0;
    std::vector<int> vecSegmentStart;
    const std::string strCracker = "203.0.113." + std::to_string(50 + nRun);
    // Batches every 10 ms, each as many lines as are due by then.
    auto writeFor = [&](int nMs) {
      auto start = std::chrono::steady_clock::now();
      const int nFirst = nWritten;
      for (int nStep = 1; nStep * 10 <= nMs; ++nStep) {
        std::string strBatch;
        for (int nDue = nFirst + run.nLinesPerSecond * nStep * 10 / 1000; nWritten < nDue;
             ++nWritten) {
          strBatch += FailedLine(Address(nRun, nWritten), "root");
        }
        writer.Write(strBatch);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * nStep));
      }
    };
    auto caughtUp = [&] {
      output.Update();
      return output.FirstFailures() == static_cast<size_t>(nWritten) + 1;  // the cracker too
    };
    for (int nRotation = kRenameCreate; nRotation <= kNone; ++nRotation) {
      vecSegmentStart.push_back(nWritten);
      writeFor(run.nSegmentMs);
      switch (nRotation) {
        case kRenameCreate: {
          std::string strCrack;
          for (int i = 0; i < 8; ++i) strCrack += FailedLine(strCracker, "root");
          writer.Write(strCrack +
                       "Mar  5 10:01:09 host sshd[4250]: Accepted password for root from " +
                       strCracker + " port 50514 ssh2\n");
          writer.ShiftRotated();
          std::filesystem::rename(m_root.RealPath(kAuthLog),
                                  m_root.RealPath(std::string(kAuthLog) + ".1"));
          m_root.WriteFile(kAuthLog, "");
          writeFor(50);  // still to the old file until the daemon reopens
          writer.Reopen();
          break;
        }
        case kCopyTruncate:
          writer.ShiftRotated();
          std::filesystem::copy_file(m_root.RealPath(kAuthLog),
                                     m_root.RealPath(std::string(kAuthLog) + ".1"));
          std::filesystem::resize_file(m_root.RealPath(kAuthLog), 0);
          break;
        case kTruncate:
          EXPECT_TRUE(WaitUntil(caughtUp, 30)) << output.FirstFailures() << " of " << nWritten;
          std::filesystem::resize_file(m_root.RealPath(kAuthLog), 0);
          break;
        case kDeleteRecreate:
          std::filesystem::remove(m_root.RealPath(kAuthLog));
          writeFor(30);  // still to the deleted file until the daemon reopens
          writer.Reopen();
          break;
        case kTwoRenames:
          for (int nRename = 0; nRename < 2; ++nRename) {
            writer.ShiftRotated();
            std::filesystem::rename(m_root.RealPath(kAuthLog),
                                    m_root.RealPath(std::string(kAuthLog) + ".1"));
            m_root.WriteFile(kAuthLog, "");
            writer.Reopen();
            if (nRename == 0) writeFor(30);
          }
          break;
        default:
          break;
      }
    }
    vecSegmentStart.push_back(nWritten);
    WaitUntil(caughtUp, 30);
    EXPECT_EQ(0, m_pHost->Stop());
    output.Update();

    // Each line once, told by the segment it was written in.
    const std::map<std::string, int>& counts = output.FirstFailureCounts();
    for (size_t nSegment = 0; nSegment + 1 < vecSegmentStart.size(); ++nSegment) {
      int nMissing = 0;
      int nTwice = 0;
      for (int i = vecSegmentStart[nSegment]; i < vecSegmentStart[nSegment + 1]; ++i) {
        auto it = counts.find(Address(nRun, i));
        if (it == counts.end()) {
          ++nMissing;
        } else if (it->second != 1) {
          ++nTwice;
        }
      }
      EXPECT_EQ(0, nMissing) << "lines lost before the rotation: " << kNames[nSegment];
      EXPECT_EQ(0, nTwice) << "lines counted twice before the rotation: " << kNames[nSegment];
    }
    EXPECT_EQ(static_cast<size_t>(nWritten) + 1, counts.size());
    EXPECT_EQ(1, output.Other("SSHCRACKOK " + strCracker));
    EXPECT_FALSE(Logged("bytes not read are lost"));
  }
}

// The advice of crackhost run names the logs the module finds, read with the
// same reading of the syslog rules: includes followed, the "-" mark dropped.
TEST_F(CrackHostRotationTest, AdviceNamesTheLogsTheModuleFinds) {
  m_root.Remove("/var/log");
  m_root.MakeDir("/var/log");
  m_root.WriteFile("/etc/rsyslog.conf", "$IncludeConfig /etc/rsyslog.d/*.conf\n");
  m_root.WriteFile("/etc/rsyslog.d/50-default.conf", "authpriv.*\t-/srv/log/secure\n");
  StartHost("advice");
  const std::string strErr = m_root.RealPath("/advice.err");
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadWholeFile(strErr).find("crackhost: ") != std::string::npos; }, 30));
  EXPECT_TRUE(Logged("log conf file path -> /srv/log/secure"));
  EXPECT_EQ(0, m_pHost->Stop());
  std::vector<std::string> vecOwn;
  for (const std::string& strLine : Lines(ReadWholeFile(strErr))) {
    if (strLine.rfind("crackhost: ", 0) == 0) vecOwn.push_back(strLine);
  }
  EXPECT_EQ((std::vector<std::string>{"crackhost: no login log found (looked for /srv/log/secure, "
                                      "/var/log/secure and /var/log/auth.log); sshd logins will "
                                      "not be seen until one appears",
                                      "crackhost: nothing to follow: no login log exists and "
                                      "the systemd journal has no file that can be read"}),
            vecOwn);
}

// Log lines with bytes that are no UTF-8 in what the messages carry: every
// line crackhost prints is valid JSON to a parser that checks the encoding.
TEST_F(CrackHostRotationTest, ReplayOutputIsStrictJsonWhateverTheBytes) {
  const std::string vecUsers[] = {
      "bad\xc3(continuation",  "overlong\xc0\xaf", "over\xe0\x80\xaflong",
      "surrogate\xed\xa0\x80", "ff\xff",           "fe\xfe\xfe",
      "past\xf4\x90\x80\x80",  "cut\xe2\x82",      "end\xf0\x9f\x98",
  };
  std::string strLog;
  int nLine = 0;
  for (const std::string& strUser : vecUsers) {
    std::string strIp = "198.51.100." + std::to_string(++nLine);
    strLog += FailedLine(strIp, strUser);
    strLog += "Mar  5 10:01:03 host sshd[4243]: Failed password for invalid user " + strUser +
              " from " + strIp + " port 40023 ssh2\n";
    strLog += "Mar  5 10:01:04 host sshd[4244]: Accepted publickey for " + strUser + " from " +
              strIp + " port 40024 ssh2: ED25519 SHA256:k\xff" + strUser + "\n";
  }
  m_root.WriteFile("/replay/auth.log", strLog);
  CHostProcess process(m_root.RealPath("/replay.out"), m_root.RealPath("/replay.err"));
  const std::string strOut = m_root.RealPath("/replay.jsonl");
  process.Start({"replay", "--log-level", "0", "--set", "crack_campaign_check=0", "--output",
                 strOut, m_root.RealPath("/replay/auth.log")});
  ASSERT_EQ(0, process.Wait()) << ReadWholeFile(m_root.RealPath("/replay.err"));
  std::vector<std::string> vecOut = Lines(ReadWholeFile(strOut));
  size_t nWarnings = 0;
  for (const std::string& strLine : vecOut) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(strLine.c_str(), strLine.size());
    EXPECT_FALSE(doc.HasParseError()) << strLine;
    if (strLine.find("\"T_MSG_WARN\"") != std::string::npos) ++nWarnings;
  }
  // Every user's lines are reported: a failure, an invalid user, a login.
  EXPECT_EQ(3 * (sizeof(vecUsers) / sizeof(vecUsers[0])), nWarnings);
}

}  // namespace
