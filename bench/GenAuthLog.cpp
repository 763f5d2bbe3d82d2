// crack_gen_authlog: writes a generated auth log.
//
//   crack_gen_authlog [--seed N] [--start EPOCH] [--hosts H] LINES
//       LINES lines to standard output, stamped from EPOCH on
//       (default 1741168800, 2025-03-05 10:00:00 UTC, read as local time).
//       With --hosts, the lines are a collector's: each sshd process's lines
//       come from one of H hosts, host0001 to hostH, by its process id.
//   crack_gen_authlog [--seed N] --rate R --seconds S --append FILE
//       appends R lines a second to FILE for S seconds, in batches every
//       100 ms, stamped with the current time, as sshd and the syslog daemon
//       would write them to a live log.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/AuthLogGenerator.h"

namespace {

int Usage() {
  fputs(
      "usage: crack_gen_authlog [--seed N] [--start EPOCH] [--hosts H] LINES\n"
      "       crack_gen_authlog [--seed N] --rate R --seconds S --append FILE\n",
      stderr);
  return 2;
}

// The line with its host field "web1" replaced by the host its process id
// falls to, of nHosts.
void SpreadOverHosts(std::string& strLine, long nHosts) {
  const size_t nHost = strLine.find(" web1 ");
  if (nHost == std::string::npos) return;
  const size_t nPid = strLine.find('[', nHost);
  const long nPidValue =
      nPid == std::string::npos ? 0 : strtol(strLine.c_str() + nPid + 1, nullptr, 10);
  char szHost[32];
  snprintf(szHost, sizeof(szHost), " host%04ld ", nPidValue % nHosts + 1);
  strLine.replace(nHost, 6, szHost);
}

int WriteLive(CAuthLogGenerator& generator, long nRate, long nSeconds, const char* pszFile) {
  FILE* pFile = fopen(pszFile, "a");
  if (pFile == nullptr) {
    fprintf(stderr, "crack_gen_authlog: cannot open %s\n", pszFile);
    return 1;
  }
  const long nTicks = nSeconds * 10;
  const long nPerTick = nRate / 10;
  auto start = std::chrono::steady_clock::now();
  for (long nTick = 0; nTick < nTicks; ++nTick) {
    generator.SetTime(time(nullptr));
    for (long i = 0; i < nPerTick; ++i) fputs(generator.NextLine().c_str(), pFile);
    fflush(pFile);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * (nTick + 1)));
  }
  fclose(pFile);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t nSeed = 7;
  time_t tStart = 1741168800;
  long nRate = 0;
  long nSeconds = 0;
  const char* pszAppend = nullptr;
  long nLines = -1;
  long nHosts = 0;
  for (int i = 1; i < argc; ++i) {
    std::string strArg = argv[i];
    bool bHasValue = i + 1 < argc;
    if (strArg == "--seed" && bHasValue) {
      nSeed = strtoull(argv[++i], nullptr, 10);
    } else if (strArg == "--start" && bHasValue) {
      tStart = static_cast<time_t>(strtoll(argv[++i], nullptr, 10));
    } else if (strArg == "--rate" && bHasValue) {
      nRate = strtol(argv[++i], nullptr, 10);
    } else if (strArg == "--seconds" && bHasValue) {
      nSeconds = strtol(argv[++i], nullptr, 10);
    } else if (strArg == "--hosts" && bHasValue) {
      nHosts = strtol(argv[++i], nullptr, 10);
      if (nHosts <= 0) return Usage();
    } else if (strArg == "--append" && bHasValue) {
      pszAppend = argv[++i];
    } else if (nLines < 0 && !strArg.empty() && strArg[0] != '-') {
      nLines = strtol(strArg.c_str(), nullptr, 10);
    } else {
      return Usage();
    }
  }
  CAuthLogGenerator generator(nSeed, tStart);
  if (pszAppend != nullptr) {
    if (nRate <= 0 || nSeconds <= 0) return Usage();
    return WriteLive(generator, nRate, nSeconds, pszAppend);
  }
  if (nLines < 0) return Usage();
  static char szBuffer[1 << 16];
  setvbuf(stdout, szBuffer, _IOFBF, sizeof(szBuffer));
  for (long i = 0; i < nLines; ++i) {
    std::string strLine = generator.NextLine();
    if (nHosts > 0) SpreadOverHosts(strLine, nHosts);
    fputs(strLine.c_str(), stdout);
  }
  return fflush(stdout) == 0 ? 0 : 1;
}
