#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/CrackHostProcess.h"
#include "support/TempRoot.h"
#include "support/TextLines.h"

namespace {

const char kAuthLog[] = "/var/log/auth.log";
const char kStateFile[] = "/var/lib/crackhost/crack_state";

// A sanitizer makes the detector several times slower; the writer keeps to
// a rate it follows, so that what a kill makes it read again is still the
// last second's lines.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int kRate = 500;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const int kRate = 500;
#else
const int kRate = 2000;
#endif
#else
const int kRate = 2000;
#endif

// The lines of the log: sshd connections of three failed passwords and a
// close each, 25 connections a batch, one address and one user per batch.
// A batch stands for 75 attempts and raises SSHCRACK at 1, 6 and 12.
const int kLinesPerConnection = 4;
const int kConnectionsPerBatch = 25;
const int kLinesPerBatch = kLinesPerConnection * kConnectionsPerBatch;
const int kAttemptsPerBatch = 3 * kConnectionsPerBatch;
const int kReportCounts[] = {1, 6, 12};

std::string BatchAddress(int nBatch) {
  return "10." + std::to_string(nBatch >> 16 & 255) + "." + std::to_string(nBatch >> 8 & 255) +
         "." + std::to_string(nBatch & 255);
}

// The time stamp of every line: the syslog form of when the test began, so
// that the lines are fresh whatever the date. Lines of long ago would be
// dropped as stale by a run until its switches (login_check_time=0) come.
const std::string& Stamp() {
  static const std::string s_strStamp = [] {
    const time_t tNow = time(nullptr);
    struct tm tmNow;
    localtime_r(&tNow, &tmNow);
    char szStamp[32];
    strftime(szStamp, sizeof(szStamp), "%b %e %H:%M:%S", &tmNow);
    return std::string(szStamp);
  }();
  return s_strStamp;
}

std::string LogLine(int nLine) {
  const int nConnection = nLine / kLinesPerConnection;
  const int nBatch = nConnection / kConnectionsPerBatch;
  const std::string strPid = std::to_string(20000 + nConnection % 30000);
  const std::string strPeer =
      BatchAddress(nBatch) + " port " + std::to_string(30000 + nConnection % 30000);
  const std::string strUser = "u" + std::to_string(nBatch);
  if (nLine % kLinesPerConnection == kLinesPerConnection - 1) {
    return Stamp() + " host sshd[" + strPid + "]: Connection closed by authenticating user " +
           strUser + " " + strPeer + " [preauth]\n";
  }
  return Stamp() + " host sshd[" + strPid + "]: Failed password for " + strUser + " from " +
         strPeer + " ssh2\n";
}

// The line whose attempt takes a batch's count to `nCount`.
int LineOfCount(int nBatch, int nCount) {
  const int nAttempt = nCount - 1;
  return nBatch * kLinesPerBatch + nAttempt / 3 * kLinesPerConnection + nAttempt % 3;
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The syslog daemon of the test: appends at a steady rate from a thread of
// its own through a descriptor it holds open, whole batches, and remembers
// when each line was written.
class CSteadyWriter {
 public:
  explicit CSteadyWriter(const std::string& strPath)
      : m_nFd(open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0640)) {}
  ~CSteadyWriter() {
    Stop();
    if (m_nFd >= 0) close(m_nFd);
  }

  void Start() {
    m_thread = std::thread([this] { Run(); });
  }
  // Stops at the end of a batch.
  void Stop() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int Written() const { return m_nWritten.load(); }
  // When the line was written, on NowMs's clock.
  long long WrittenAtMs(int nLine) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = std::upper_bound(m_vecSteps.begin(), m_vecSteps.end(), std::make_pair(nLine, 0LL));
    return it == m_vecSteps.end() ? NowMs() : it->second;
  }

 private:
  void Run() {
    const long long nStartMs = NowMs();
    int nLine = 0;
    for (long long nStep = 1; !m_bStop || nLine % kLinesPerBatch != 0; ++nStep) {
      std::string strBatch;
      const int nDue = static_cast<int>(kRate * nStep / 100);
      for (; nLine < nDue && (!m_bStop || nLine % kLinesPerBatch != 0); ++nLine) {
        strBatch += LogLine(nLine);
      }
      if (write(m_nFd, strBatch.data(), strBatch.size()) != static_cast<ssize_t>(strBatch.size())) {
        ADD_FAILURE() << "cannot write the log";
        return;
      }
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_vecSteps.emplace_back(nLine, NowMs());
      }
      m_nWritten = nLine;
      std::this_thread::sleep_until(
          std::chrono::steady_clock::time_point(std::chrono::milliseconds(nStartMs + nStep * 10)));
    }
  }

  int m_nFd;
  std::thread m_thread;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nWritten{0};
  std::mutex m_lock;
  std::vector<std::pair<int, long long>> m_vecSteps;  // lines written by then, and when
};

// What one run of crackhost said: the SSHCRACK warnings by batch and count,
// and the attempts of the merged records by batch.
struct stRunOutput {
  std::map<std::pair<int, int>, int> mapWarnings;
  std::map<int, long> mapAttempts;
};

std::string Field(const std::string& strLine, const std::string& strKey) {
  const std::string strStart = "\"" + strKey + "\":";
  size_t nAt = strLine.find(strStart);
  if (nAt == std::string::npos) return "";
  nAt += strStart.size();
  if (strLine[nAt] == '"') {
    ++nAt;
    return strLine.substr(nAt, strLine.find('"', nAt) - nAt);
  }
  return strLine.substr(nAt, strLine.find_first_of(",}", nAt) - nAt);
}

int BatchOfAddress(const std::string& strIp) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (sscanf(strIp.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return -1;
  return static_cast<int>(b << 16 | c << 8 | d);
}

stRunOutput ReadOutput(const std::string& strText) {
  stRunOutput output;
  for (const std::string& strLine : Lines(strText)) {
    if (Field(strLine, "warn_type") == "SSHCRACK") {
      ++output.mapWarnings[{BatchOfAddress(Field(strLine, "warn_ip")),
                            atoi(Field(strLine, "warn_count").c_str())}];
    } else if (strLine.find("\"T_MSG_LOGIN_INFO\"") != std::string::npos) {
      output.mapAttempts[atoi(Field(strLine, "user").c_str() + 1)] +=
          atol(Field(strLine, "count").c_str());
    }
  }
  return output;
}

class CrackHostRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root.WriteFile(kAuthLog, "");
    m_pWriter.reset(new CSteadyWriter(m_root.RealPath(kAuthLog)));
  }

  // Starts run number `nRun` of crackhost on the root.
  void StartHost(int nRun) {
    const std::string strName = "/run" + std::to_string(nRun);
    m_vecHosts.emplace_back(new CCrackHostProcess(
        CRACKHOST_PATH, CCrackHostProcess::stOutputFiles{m_root.RealPath(strName + ".stdout"),
                                                         m_root.RealPath(strName + ".err")}));
    m_vecHosts.back()->Start({"run", "--root", m_root.RealPath("/"), "--set", "login_check_time=0",
                              "--set", "login_report_period=1", "--output",
                              m_root.RealPath(strName + ".jsonl"), "--log",
                              m_root.RealPath(strName + ".log"), "--log-level", "3"});
  }
  std::string Output(int nRun) const {
    return m_root.ReadFile("/run" + std::to_string(nRun) + ".jsonl");
  }
  std::string Log(int nRun) const {
    return m_root.ReadFile("/run" + std::to_string(nRun) + ".log");
  }

  // The highest batch whose attempts run `nRun` has reported so far, or -1.
  int LatestReportedBatch(int nRun) const {
    const stRunOutput output = ReadOutput(Output(nRun));
    return output.mapAttempts.empty() ? -1 : output.mapAttempts.rbegin()->first;
  }

  // Every run's output together: how often each warning was sent, by which
  // runs, and the attempts of each batch.
  void Collect(int nRuns, std::map<std::pair<int, int>, std::vector<int>>& mapWarnings,
               std::map<int, long>& mapAttempts) const {
    mapWarnings.clear();
    mapAttempts.clear();
    for (int nRun = 0; nRun < nRuns; ++nRun) {
      stRunOutput output = ReadOutput(Output(nRun));
      for (const auto& warning : output.mapWarnings) {
        for (int i = 0; i < warning.second; ++i) mapWarnings[warning.first].push_back(nRun);
      }
      for (const auto& attempts : output.mapAttempts)
        mapAttempts[attempts.first] += attempts.second;
    }
  }

  // Runs crackhost over the writer's lines, stopped `nStops` times with
  // `nSignal` at random moments and started again at once; the last run is
  // stopped with SIGTERM once every line is reported. `vecStopMs` gets when
  // each stop was signalled. The number of runs.
  int RunWithStops(int nSignal, int nStops, std::vector<long long>& vecStopMs) {
    std::mt19937 random(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(nSignal));
    StartHost(0);
    EXPECT_TRUE(WaitUntil([&] { return !m_root.ReadFile(kStateFile).empty(); }, 30)) << Log(0);
    m_pWriter->Start();
    int nBatchAtStart = 0;  // the batch being written when the run started
    for (int nStop = 0; nStop < nStops; ++nStop) {
      // Each run reads again what the run before it read after its last
      // save, reports it, and saves, before it is stopped: it has reported
      // the attempts of a batch begun after its start, then written the
      // state once more. A run killed before that (a slow start, under a
      // sanitizer) would have the next one count those lines, or send the
      // records it took up, a third time.
      if (nStop > 0) {
        EXPECT_TRUE(WaitUntil([&] { return LatestReportedBatch(nStop) > nBatchAtStart; }, 30))
            << Log(nStop);
        const std::string strCaughtUp = m_root.ReadFile(kStateFile);
        EXPECT_TRUE(WaitUntil([&] { return m_root.ReadFile(kStateFile) != strCaughtUp; }, 30))
            << Log(nStop);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1500));
      vecStopMs.push_back(NowMs());
      m_vecHosts.back()->Signal(nSignal);
      EXPECT_EQ(nSignal == SIGKILL ? 128 + SIGKILL : 0, m_vecHosts.back()->Wait(60)) << Log(nStop);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
      nBatchAtStart = m_pWriter->Written() / kLinesPerBatch;
      StartHost(nStop + 1);
    }
    m_pWriter->Stop();
    const int nRuns = nStops + 1;
    const int nBatches = m_pWriter->Written() / kLinesPerBatch;
    // Caught up: every batch's attempts reported.
    std::map<std::pair<int, int>, std::vector<int>> mapWarnings;
    std::map<int, long> mapAttempts;
    EXPECT_TRUE(WaitUntil(
        [&] {
          Collect(nRuns, mapWarnings, mapAttempts);
          for (int nBatch = 0; nBatch < nBatches; ++nBatch) {
            if (mapAttempts[nBatch] < kAttemptsPerBatch) return false;
          }
          return true;
        },
        60));
    EXPECT_EQ(0, m_vecHosts.back()->Stop(60));
    return nRuns;
  }

  // No run found its state missing (but the first), cut or damaged.
  void ExpectEveryStateRead(int nRuns) const {
    for (int nRun = 0; nRun < nRuns; ++nRun) {
      SCOPED_TRACE(nRun);
      const std::string strLog = Log(nRun);
      EXPECT_EQ(nRun == 0 ? 1u : 0u, CountOf(strLog, "no saved state"));
      EXPECT_EQ(0u, CountOf(strLog, "ignored"));
      EXPECT_EQ(0u, CountOf(strLog, "cannot save the state"));
      EXPECT_EQ(0u, CountOf(strLog, "is not the one saved"));
    }
  }

  CTempRoot m_root;
  std::unique_ptr<CSteadyWriter> m_pWriter;
  std::vector<std::unique_ptr<CCrackHostProcess>> m_vecHosts;
};

// Stopped with SIGTERM at random moments and started again while the writer
// goes on: each line is counted exactly once, so the messages are those of
// one run that never stopped.
TEST_F(CrackHostRestartTest, StopsWithSigtermCountEveryLineOnce) {
  std::vector<long long> vecStopMs;
  const int nRuns = RunWithStops(SIGTERM, 6, vecStopMs);
  ExpectEveryStateRead(nRuns);
  std::map<std::pair<int, int>, std::vector<int>> mapWarnings;
  std::map<int, long> mapAttempts;
  Collect(nRuns, mapWarnings, mapAttempts);
  const int nBatches = m_pWriter->Written() / kLinesPerBatch;
  ASSERT_GT(nBatches, kRate * 3 / kLinesPerBatch);  // three seconds of lines at least
  int nWrong = 0;
  for (int nBatch = 0; nBatch < nBatches; ++nBatch) {
    bool bRight = mapAttempts[nBatch] == kAttemptsPerBatch;
    for (int nCount : kReportCounts) bRight = bRight && mapWarnings[{nBatch, nCount}].size() == 1;
    if (!bRight && ++nWrong <= 5) {
      ADD_FAILURE() << "batch " << nBatch << ": " << mapAttempts[nBatch] << " attempts, warnings "
                    << mapWarnings[{nBatch, 1}].size() << "/" << mapWarnings[{nBatch, 6}].size()
                    << "/" << mapWarnings[{nBatch, 12}].size();
    }
  }
  EXPECT_EQ(static_cast<size_t>(nBatches) * 3, mapWarnings.size());
  printf("SIGTERM: %d lines, %d stops, %d batches counted other than once\n", m_pWriter->Written(),
         nRuns - 1, nWrong);
}

// Killed with SIGKILL at random moments at least 20 times, started again at
// once: no line is lost, none is counted three times, and what is counted
// twice was read in the last second before a kill, by the run killed.
TEST_F(CrackHostRestartTest, KillsLoseNoLineAndRecountOnlyTheLastSecond) {
  std::vector<long long> vecStopMs;
  const int nRuns = RunWithStops(SIGKILL, 24, vecStopMs);
  ExpectEveryStateRead(nRuns);
  std::map<std::pair<int, int>, std::vector<int>> mapWarnings;
  std::map<int, long> mapAttempts;
  Collect(nRuns, mapWarnings, mapAttempts);
  const int nBatches = m_pWriter->Written() / kLinesPerBatch;
  ASSERT_GT(nBatches, kRate * 12 / kLinesPerBatch);
  int nLost = 0;
  int nTwice = 0;
  long nExtraAttempts = 0;
  long long nLatestAgeMs = 0;  // the oldest a line counted twice was at the kill
  std::vector<int> vecTwicePerKill(nRuns, 0);
  std::vector<stRunOutput> vecOutputs;
  for (int nRun = 0; nRun < nRuns; ++nRun) vecOutputs.push_back(ReadOutput(Output(nRun)));
  for (int nBatch = 0; nBatch < nBatches; ++nBatch) {
    SCOPED_TRACE(nBatch);
    bool bLost = mapAttempts[nBatch] < kAttemptsPerBatch;
    for (int nCount : kReportCounts) bLost = bLost || mapWarnings[{nBatch, nCount}].empty();
    if (bLost && nLost < 5) {
      // Which runs counted what of it, and when it was written against the kills.
      std::string strRuns;
      for (int nRun = 0; nRun < nRuns; ++nRun) {
        auto itAttempts = vecOutputs[nRun].mapAttempts.find(nBatch);
        int nWarnings = 0;
        for (int nCount : kReportCounts)
          nWarnings += vecOutputs[nRun].mapWarnings.count({nBatch, nCount});
        if (itAttempts == vecOutputs[nRun].mapAttempts.end() && nWarnings == 0) continue;
        strRuns += " run " + std::to_string(nRun) + ": " +
                   std::to_string(
                       itAttempts == vecOutputs[nRun].mapAttempts.end() ? 0 : itAttempts->second) +
                   " attempts, " + std::to_string(nWarnings) + " warnings;";
      }
      const long long nFirstMs = m_pWriter->WrittenAtMs(nBatch * kLinesPerBatch);
      std::string strKills;
      for (size_t nKill = 0; nKill < vecStopMs.size(); ++nKill) {
        const long long nAfterMs = vecStopMs[nKill] - nFirstMs;
        if (nAfterMs > -3000 && nAfterMs < 3000) {
          strKills += " run " + std::to_string(nKill) + " killed " + std::to_string(nAfterMs) +
                      " ms after its first line;";
        }
      }
      // How the runs around it took up the log.
      std::string strTakenUp;
      for (int nRun = 0; nRun < nRuns; ++nRun) {
        const long long nAfterMs =
            vecStopMs[std::min<size_t>(nRun, vecStopMs.size() - 1)] - nFirstMs;
        if (nAfterMs < -3000 || nAfterMs > 6000) continue;
        for (const std::string& strLine : Lines(Log(nRun))) {
          if (strLine.find("resumed") != std::string::npos ||
              strLine.find("start pos") != std::string::npos ||
              strLine.find("state restored") != std::string::npos ||
              strLine.find("saved") != std::string::npos) {
            strTakenUp += "\n  run " + std::to_string(nRun) + ": " + strLine;
          }
        }
      }
      ADD_FAILURE() << "batch " << nBatch << " not counted whole:" << strRuns << strKills
                    << strTakenUp;
    }
    if (mapAttempts[nBatch] < kAttemptsPerBatch) ++nLost;
    EXPECT_LE(mapAttempts[nBatch], 2 * kAttemptsPerBatch);
    nExtraAttempts += mapAttempts[nBatch] - kAttemptsPerBatch;
    for (int nCount : kReportCounts) {
      const std::vector<int>& vecRuns = mapWarnings[{nBatch, nCount}];
      if (vecRuns.empty()) ++nLost;
      ASSERT_LE(vecRuns.size(), 2u) << "counted three times";
      if (vecRuns.size() < 2) continue;
      ++nTwice;
      // Read again by the run after the one killed, from its last save.
      ASSERT_EQ(vecRuns[0] + 1, vecRuns[1]);
      ++vecTwicePerKill[vecRuns[0]];
      const long long nAgeMs =
          vecStopMs[vecRuns[0]] - m_pWriter->WrittenAtMs(LineOfCount(nBatch, nCount));
      nLatestAgeMs = std::max(nLatestAgeMs, nAgeMs);
      // A second between saves, and slack for a tick, a save and the lag of
      // a loaded machine in reading.
      EXPECT_LE(nAgeMs, 2500) << "a line counted twice was written " << nAgeMs
                              << " ms before the kill of run " << vecRuns[0];
    }
  }
  EXPECT_EQ(0, nLost);
  printf(
      "SIGKILL: %d lines at %d a second, %d kills, %d of %d warnings sent twice (most after one "
      "kill: %d), %ld attempts of %ld counted twice, the oldest such line %lld ms before its "
      "kill\n",
      m_pWriter->Written(), kRate, nRuns - 1, nTwice, nBatches * 3,
      *std::max_element(vecTwicePerKill.begin(), vecTwicePerKill.end()), nExtraAttempts,
      static_cast<long>(nBatches) * kAttemptsPerBatch, nLatestAgeMs);
}

}  // namespace
