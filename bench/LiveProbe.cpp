// crack_live_probe: what a running detector makes of lines written live,
// seen from outside, as an operator would: how long a failed password takes
// from being written to its warning being written, alone or in a flood.
//
//   crack_live_probe --output OUT.jsonl (--file LOG | --journal)
//                    [--probes N] [--gap-ms MIN MAX] [--rate R] [--seconds S] [--seed N]
//
// Writes N probes (default 20), one every MIN to MAX milliseconds (default
// 300 to 700, at random): a password failure of root from an address of
// 2001:db8::/32 that no other probe used, appended to LOG in one write as a
// syslog daemon writes it, or sent to the systemd journal as sshd's entry
// (the process names itself "sshd"). After each it waits, up to 10 s, for
// the warning with that address in OUT.jsonl (crackhost run's output),
// watched with inotify, and takes the time from the end of the write to the
// warning's arrival. With --rate, a flood of R generated lines a second (the
// benchmark log's mix, written in batches every 10 ms) runs for S seconds
// (default 20) beside the probes, which then go on until the flood ends; a
// probe's time is then how far behind the detector is. Prints one line of
// key=value pairs: the probes seen and lost, the median, 90th percentile
// and largest time in milliseconds, the time of the last probe, and the
// lines the flood wrote.

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/AuthLogGenerator.h"

namespace {

using Clock = std::chrono::steady_clock;

struct stOptions {
  std::string strOutput;
  std::string strFile;
  bool bJournal = false;
  long nProbes = 20;
  long nGapMin = 300;
  long nGapMax = 700;
  long nRate = 0;
  long nSeconds = 20;
  uint64_t nSeed = 7;
};

int Usage() {
  fputs(
      "usage: crack_live_probe --output OUT.jsonl (--file LOG | --journal)\n"
      "                        [--probes N] [--gap-ms MIN MAX] [--rate R] [--seconds S]\n"
      "                        [--seed N]\n",
      stderr);
  return 2;
}

double Ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// "Mar  5 10:01:02": the classic syslog stamp of now, in local time.
std::string Stamp() {
  time_t tNow = time(nullptr);
  struct tm tmNow;
  localtime_r(&tNow, &tmNow);
  char szStamp[32];
  strftime(szStamp, sizeof(szStamp), "%b %e %H:%M:%S", &tmNow);
  return szStamp;
}

// Writes lines to the log file, or entries to the journal, as sshd's.
class CWriter {
 public:
  explicit CWriter(const stOptions& options) : m_bJournal(options.bJournal) {
    if (!m_bJournal) m_nFd = open(options.strFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  ~CWriter() {
    if (m_nFd >= 0) close(m_nFd);
  }
  bool Ok() const { return m_bJournal || m_nFd >= 0; }

  // One whole line "STAMP HOST PROG[PID]: MESSAGE\n" in one write, or its
  // message as an entry of PROG with that pid.
  void Line(const std::string& strLine) {
    if (!m_bJournal) {
      ssize_t nWritten = write(m_nFd, strLine.data(), strLine.size());
      (void)nWritten;
      return;
    }
    // "Mmm dd HH:MM:SS host prog[pid]: message\n"
    size_t nTag = strLine.find(' ', 16);
    size_t nOpen = strLine.find('[', nTag);
    size_t nClose = nOpen == std::string::npos ? nOpen : strLine.find("]: ", nOpen);
    if (nTag == std::string::npos || nClose == std::string::npos) return;
    const std::string strProgram = strLine.substr(nTag + 1, nOpen - nTag - 1);
    const std::string strPid = strLine.substr(nOpen + 1, nClose - nOpen - 1);
    const std::string strMessage = strLine.substr(nClose + 3, strLine.size() - nClose - 4);
    sd_journal_send("MESSAGE=%s", strMessage.c_str(), "SYSLOG_IDENTIFIER=%s", strProgram.c_str(),
                    "SYSLOG_PID=%s", strPid.c_str(), "PRIORITY=6", "SYSLOG_FACILITY=10", nullptr);
  }

 private:
  bool m_bJournal;
  int m_nFd = -1;
};

// Reads what crackhost appends to its output and tells when the warning of
// an address has come.
class COutputWatch {
 public:
  explicit COutputWatch(const std::string& strPath) : m_strPath(strPath) {}
  ~COutputWatch() {
    if (m_nFd >= 0) close(m_nFd);
    if (m_nInotify >= 0) close(m_nInotify);
  }

  bool Open() {
    for (int i = 0; i < 100 && m_nFd < 0; ++i) {
      m_nFd = open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
      if (m_nFd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (m_nFd < 0) return false;
    lseek(m_nFd, 0, SEEK_END);
    m_nInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return m_nInotify >= 0 && inotify_add_watch(m_nInotify, m_strPath.c_str(), IN_MODIFY) >= 0;
  }

  // Waits until `strNeedle` is in what was appended since the last call that
  // found one, at most until `deadline`; true with `seen` set to the time it
  // was read.
  bool WaitFor(const std::string& strNeedle, Clock::time_point deadline, Clock::time_point& seen) {
    for (;;) {
      ReadMore();
      size_t nAt = m_strText.find(strNeedle);
      if (nAt != std::string::npos) {
        seen = Clock::now();
        m_strText.erase(0, nAt + strNeedle.size());
        return true;
      }
      // Only a partial last line is kept.
      size_t nLineEnd = m_strText.rfind('\n');
      if (nLineEnd != std::string::npos) m_strText.erase(0, nLineEnd + 1);
      Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      struct pollfd watch = {m_nInotify, POLLIN, 0};
      poll(&watch, 1, static_cast<int>(std::min(Ms(deadline - now) + 1, 1000.0)));
      char szEvents[4096];
      while (read(m_nInotify, szEvents, sizeof(szEvents)) > 0) {
      }
    }
  }

 private:
  void ReadMore() {
    char szBuffer[65536];
    for (;;) {
      ssize_t nRead = read(m_nFd, szBuffer, sizeof(szBuffer));
      if (nRead <= 0) return;
      m_strText.append(szBuffer, static_cast<size_t>(nRead));
    }
  }

  std::string m_strPath;
  int m_nFd = -1;
  int m_nInotify = -1;
  std::string m_strText;
};

bool ParseOptions(int argc, char** argv, stOptions& options) {
  for (int i = 1; i < argc; ++i) {
    std::string strArg = argv[i];
    auto value = [&](long& nValue) {
      if (i + 1 >= argc) return false;
      nValue = strtol(argv[++i], nullptr, 10);
      return true;
    };
    if (strArg == "--output" && i + 1 < argc) {
      options.strOutput = argv[++i];
    } else if (strArg == "--file" && i + 1 < argc) {
      options.strFile = argv[++i];
    } else if (strArg == "--journal") {
      options.bJournal = true;
    } else if (strArg == "--probes") {
      if (!value(options.nProbes)) return false;
    } else if (strArg == "--gap-ms") {
      if (!value(options.nGapMin) || !value(options.nGapMax)) return false;
    } else if (strArg == "--rate") {
      if (!value(options.nRate)) return false;
    } else if (strArg == "--seconds") {
      if (!value(options.nSeconds)) return false;
    } else if (strArg == "--seed" && i + 1 < argc) {
      options.nSeed = strtoull(argv[++i], nullptr, 10);
    } else {
      return false;
    }
  }
  return !options.strOutput.empty() && (options.bJournal != !options.strFile.empty()) &&
         options.nProbes > 0 && options.nGapMin > 0 && options.nGapMax >= options.nGapMin;
}

}  // namespace

int main(int argc, char** argv) {
  stOptions options;
  if (!ParseOptions(argc, argv, options)) return Usage();
  // The journal records this name as the sender's _COMM, as it does sshd's.
  if (options.bJournal) prctl(PR_SET_NAME, "sshd", 0, 0, 0);
  CWriter writer(options);
  if (!writer.Ok()) {
    fprintf(stderr, "crack_live_probe: cannot append to %s\n", options.strFile.c_str());
    return 1;
  }
  COutputWatch output(options.strOutput);
  if (!output.Open()) {
    fprintf(stderr, "crack_live_probe: cannot watch %s\n", options.strOutput.c_str());
    return 1;
  }

  std::atomic<bool> bFlooding{options.nRate > 0};
  std::atomic<long> nFloodLines{0};
  std::thread flood;
  if (options.nRate > 0) {
    flood = std::thread([&] {
      CWriter floodWriter(options);
      CAuthLogGenerator generator(options.nSeed, time(nullptr));
      const long nBatches = options.nSeconds * 100;
      Clock::time_point start = Clock::now();
      for (long nBatch = 0; nBatch < nBatches; ++nBatch) {
        generator.SetTime(time(nullptr));
        long nLines = options.nRate * (nBatch + 1) / 100 - options.nRate * nBatch / 100;
        std::string strBatch;
        for (long i = 0; i < nLines; ++i) {
          std::string strLine = generator.NextLine();
          if (options.bJournal) {
            floodWriter.Line(strLine);
          } else {
            strBatch += strLine;
          }
        }
        if (!options.bJournal) floodWriter.Line(strBatch);
        nFloodLines += nLines;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (nBatch + 1)));
      }
      bFlooding = false;
    });
  }

  std::mt19937 random(static_cast<unsigned>(options.nSeed));
  // Addresses no other run used: the detector counts each one's first
  // failure with a warning.
  std::random_device device;
  const unsigned nRun[4] = {device() & 0xffff, device() & 0xffff, device() & 0xffff,
                            device() & 0xffff};
  std::uniform_int_distribution<long> gap(options.nGapMin, options.nGapMax);
  std::vector<double> vecMs;
  long nLost = 0;
  double dLastMs = 0;
  for (long nProbe = 0; nProbe < options.nProbes || bFlooding; ++nProbe) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
    char szAddress[64];
    snprintf(szAddress, sizeof(szAddress), "2001:db8:%x:%x:%x:%x::%lx", nRun[0], nRun[1], nRun[2],
             nRun[3], static_cast<unsigned long>(nProbe + 1));
    const std::string strAddress = szAddress;
    const std::string strLine = Stamp() + " probe sshd[" + std::to_string(40000 + nProbe % 20000) +
                                "]: Failed password for root from " + strAddress +
                                " port 4242 ssh2\n";
    writer.Line(strLine);
    Clock::time_point written = Clock::now();
    Clock::time_point seen;
    if (!output.WaitFor("\"warn_ip\":\"" + strAddress + "\"", written + std::chrono::seconds(10),
                        seen)) {
      ++nLost;
      continue;
    }
    dLastMs = Ms(seen - written);
    vecMs.push_back(dLastMs);
  }
  bFlooding = false;
  if (flood.joinable()) flood.join();
  std::vector<double> vecSorted = vecMs;
  std::sort(vecSorted.begin(), vecSorted.end());
  auto at = [&vecSorted](double dShare) {
    if (vecSorted.empty()) return 0.0;
    return vecSorted[std::min(vecSorted.size() - 1,
                              static_cast<size_t>(dShare * vecSorted.size()))];
  };
  printf(
      "probe seen=%zu lost=%ld median_ms=%.2f p90_ms=%.2f max_ms=%.2f last_ms=%.2f "
      "flood_lines=%ld\n",
      vecMs.size(), nLost, at(0.5), at(0.9), vecSorted.empty() ? 0.0 : vecSorted.back(), dLastMs,
      nFloodLines.load());
  return nLost == 0 ? 0 : 1;
}
