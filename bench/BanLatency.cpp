// crack_ban_latency CRACKHOST [COUNT]: how long after sshd's line is written
// the address is in the firewall's set. In a network namespace of its own,
// `crackhost run --ban` (maxretry 1) follows the auth.log of a private root;
// COUNT times (default 200) one failed-password line of a new address is
// appended, and the set is listed every half millisecond until the address
// is in it. Between lines a pause of 20 to 150 ms, so the lines fall on every
// phase of the 100 ms parse tick. Prints each figure as key=value: the
// median, 90th percentile and maximum in milliseconds, and whether every
// address was in the set within a second. Needs root; exits 77 without it.

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "ban/NftFirewall.h"

namespace {

using Clock = std::chrono::steady_clock;

// Replaces the file, or adds to its end with bAppend. The text goes out in a single write call,
// and a short write counts as failure.
bool WriteFile(const std::string& strPath, const std::string& strText, bool bAppend) {
  int nFd =
      open(strPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (bAppend ? O_APPEND : O_TRUNC), 0644);
  if (nFd < 0) return false;
  bool bOk = write(nFd, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size());
  close(nFd);
  return bOk;
}

// A file that cannot be opened reads as empty, which lets main poll for crackhost's log before it
// exists.
std::string ReadFile(const std::string& strPath) {
  std::string strText;
  FILE* pFile = fopen(strPath.c_str(), "r");
  if (pFile == nullptr) return strText;
  char szBuffer[4096];
  size_t nRead;
  while ((nRead = fread(szBuffer, 1, sizeof(szBuffer), pFile)) > 0) strText.append(szBuffer, nRead);
  fclose(pFile);
  return strText;
}

// The callback for nftw. remove takes files and empty directories alike; a nonzero result ends the
// walk.
int RemoveEntry(const char* pszPath, const struct stat*, int, struct FTW*) {
  return remove(pszPath);
}

// The month name is English because the program never calls setlocale; %e pads the day with a
// space.
std::string SyslogStamp() {
  time_t tNow = time(nullptr);
  struct tm tmNow;
  localtime_r(&tNow, &tmNow);
  char szStamp[32];
  strftime(szStamp, sizeof(szStamp), "%b %e %H:%M:%S", &tmNow);
  return szStamp;
}

// Nearest rank in a sorted list that must not be empty, since size() - 1 would wrap. With 200
// values the median is index 100 (99.5 + 0.5) and the 90th percentile index 179 (179.6 cut off).
double Percentile(const std::vector<double>& vecSorted, double dShare) {
  size_t nAt = static_cast<size_t>(dShare * (vecSorted.size() - 1) + 0.5);
  return vecSorted[std::min(nAt, vecSorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: crack_ban_latency CRACKHOST [COUNT]\n", stderr);
    return 2;
  }
  std::string strCrackhost = argv[1];
  int nCount = argc > 2 ? atoi(argv[2]) : 200;
  // Text that is no number gives 0 from atoi, and that, like a count out of range, falls back to
  // the default rather than to the nearest limit.
  if (nCount < 1 || nCount > 60000) nCount = 200;
  // Has to come before the fork: the child inherits the new namespace, so crackhost and the
  // listing below work on the same firewall, apart from the host's.
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) {
    puts("ban latency: skipped, needs root for a network namespace of its own");
    return 77;
  }
  char szDir[] = "/tmp/crackban-bench.XXXXXX";
  if (mkdtemp(szDir) == nullptr) return 2;
  std::string strDir = szDir;
  std::string strRoot = strDir + "/root";
  std::string strLog = strRoot + "/var/log/auth.log";
  // mkdir creates one level at a time, so parents come first.
  mkdir(strRoot.c_str(), 0755);
  mkdir((strRoot + "/var").c_str(), 0755);
  mkdir((strRoot + "/var/log").c_str(), 0755);
  WriteFile(strLog, "", false);
  WriteFile(strDir + "/crackhost.conf", "[ban]\nmaxretry = 1\n", false);

  std::vector<std::string> vecArgs = {strCrackhost,
                                      "run",
                                      "--root",
                                      strRoot,
                                      "--ban",
                                      "--config",
                                      strDir + "/crackhost.conf",
                                      "--state-dir",
                                      strDir + "/state",
                                      "--output",
                                      strDir + "/out.jsonl",
                                      "--log",
                                      strDir + "/crackhost.log",
                                      "--log-level",
                                      "4"};
  std::vector<char*> vecArgv;
  // These pointers lead into the strings of vecArgs, which must stay unchanged until execv.
  for (std::string& strArg : vecArgs) vecArgv.push_back(&strArg[0]);
  vecArgv.push_back(nullptr);
  pid_t nPid = fork();
  if (nPid == 0) {
    int nErr = open((strDir + "/crackhost.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error goes to a file so that the parent can show it when the start fails.
    if (nErr >= 0) dup2(nErr, 2);
    execv(vecArgv[0], vecArgv.data());
    // Reached only if execv failed. _exit leaves without flushing stdio buffers copied from the
    // parent or running its exit handlers.
    _exit(127);
  }
  auto tReady = Clock::now() + std::chrono::seconds(15);
  // Lines are written only once crackhost logs its start position, so start-up time stays out of
  // the figures. The wait ends early if the child exits, and after 15 seconds otherwise.
  while (ReadFile(strDir + "/crackhost.log").find("start pos:") == std::string::npos) {
    if (Clock::now() > tReady || waitpid(nPid, nullptr, WNOHANG) == nPid) {
      fprintf(stderr, "ban latency: crackhost did not start: %s\n",
              ReadFile(strDir + "/crackhost.err").c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  CNftFirewall firewall;
  std::vector<double> vecMs;
  int nMissed = 0;
  // A fixed seed, so every run makes the same sequence of pauses.
  unsigned int nSeed = 7;
  for (int i = 0; i < nCount; ++i) {
    std::string strAddress = "10." + std::to_string(i / 65536) + "." +
                             std::to_string(i / 256 % 256) + "." +
                             std::to_string(i % 256 + (i % 256 == 0 ? 1 : 0));
    std::string strLine = SyslogStamp() + " bench sshd[" + std::to_string(10000 + i) +
                          "]: Failed password for root from " + strAddress + " port " +
                          std::to_string(40000 + i % 20000) + " ssh2\n";
    WriteFile(strLog, strLine, true);
    // Taken after the write returns, so the cost of the write is not counted.
    auto tWritten = Clock::now();
    std::string strNeedle = " " + strAddress + " timeout";
    std::string strListing, strError;
    bool bIn = false;
    // Five seconds, well beyond the one-second goal, so a slow ban is still measured and not just
    // counted as missed.
    while (Clock::now() - tWritten < std::chrono::seconds(5)) {
      // A listing that fails counts as not there yet and is tried again.
      if (firewall.ListTable(strListing, strError) &&
          strListing.find(strNeedle) != std::string::npos) {
        bIn = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (bIn) {
      // Includes the listing that found the address, so the figure is an upper bound.
      vecMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - tWritten).count());
    } else {
      ++nMissed;
    }
    nSeed = nSeed * 1103515245u + 12345u;
    // The remainder is 0 to 130, giving 20 to 150 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + (nSeed >> 16) % 131));
  }
  kill(nPid, SIGTERM);
  int nStatus = 0;
  // Waits for crackhost to end before its directory is removed.
  waitpid(nPid, &nStatus, 0);
  // FTW_DEPTH visits a directory after its contents, when remove can succeed; FTW_PHYS does not
  // follow symbolic links.
  nftw(strDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);

  if (vecMs.empty()) {
    printf("ban latency: no address reached the set (missed=%d)\n", nMissed);
    return 1;
  }
  std::sort(vecMs.begin(), vecMs.end());
  printf(
      "ban latency: lines=%d missed=%d min_ms=%.1f median_ms=%.1f p90_ms=%.1f max_ms=%.1f "
      "within_1s=%s\n",
      nCount, nMissed, vecMs.front(), Percentile(vecMs, 0.5), Percentile(vecMs, 0.9), vecMs.back(),
      nMissed == 0 && vecMs.back() < 1000.0 ? "yes" : "no");
  return 0;
}
