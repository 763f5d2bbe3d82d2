// crack_floor_bench FILE: what the per-line file calls alone cost on this
// machine. For every line of FILE it opens the file, positions it at the
// line, reads the line and closes it again, as the tailing reader must; it
// reports lines per CPU-second for the bare calls (open, lseek, read of a
// short chunk, close) and for the calls as the host's reader makes them
// (open, fstat, lseek, read of 8 KiB, lseek for the position, close) and as
// it makes them now (open, fstat, pread of 512 bytes, close). Last, what a
// thread that wakes every 100 ms and does nothing costs on this machine:
// the floor of a parse tick with nothing new.
//
// The system calls are made here directly, outside the host layer, because
// this program measures the system, not our code.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

double CpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the whole file line by line, one open per line. `nChunk` bytes are
// read per call; `bFull` adds the size query and the position query;
// `bPositioned` reads with pread instead of lseek and read.
long ReadAll(const char* pszPath, long nChunk, bool bFull, bool bPositioned, double& dCpu) {
  static char szBuffer[8192];
  long nLines = 0;
  off_t nPos = 0;
  double dStart = CpuSeconds();
  for (;;) {
    int nFd = open(pszPath, O_RDONLY | O_CLOEXEC);
    if (nFd < 0) break;
    if (bFull) {
      struct stat st;
      fstat(nFd, &st);
    }
    ssize_t nRead;
    if (bPositioned) {
      nRead = pread(nFd, szBuffer, static_cast<size_t>(nChunk), nPos);
    } else {
      lseek(nFd, nPos, SEEK_SET);
      nRead = read(nFd, szBuffer, static_cast<size_t>(nChunk));
    }
    const char* pEnd =
        nRead > 0 ? static_cast<const char*>(memchr(szBuffer, '\n', static_cast<size_t>(nRead)))
                  : nullptr;
    if (pEnd != nullptr) {
      nPos += (pEnd - szBuffer) + 1;
      if (bFull && !bPositioned) lseek(nFd, nPos, SEEK_SET);
      ++nLines;
    }
    close(nFd);
    if (pEnd == nullptr) break;
  }
  dCpu = CpuSeconds() - dStart;
  return nLines;
}

long long ThreadCpuNs() {
  struct timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The CPU the calling thread spends per wake-up when it sleeps to each of
// `nWakes` points 100 ms apart and does nothing else.
double WakeUpNs(int nWakes) {
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  long long nStart = ThreadCpuNs();
  for (int i = 0; i < nWakes; ++i) {
    next.tv_nsec += 100000000;
    if (next.tv_nsec >= 1000000000) {
      next.tv_nsec -= 1000000000;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  return static_cast<double>(ThreadCpuNs() - nStart) / nWakes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: crack_floor_bench FILE\n", stderr);
    return 2;
  }
  struct {
    const char* pszName;
    long nChunk;
    bool bFull;
    bool bPositioned;
  } const runs[] = {
      {"open+lseek+read(512)+close", 512, false, false},
      {"open+fstat+lseek+read(8192)+lseek+close", 8192, true, false},
      {"open+fstat+pread(512)+close", 512, true, true},
  };
  // Each form runs three times; the fastest run counts, as the one least
  // disturbed by whatever else the machine does.
  for (const auto& run : runs) {
    double dCpu = 0;
    long nLines = 0;
    for (int nRound = 0; nRound < 3; ++nRound) {
      double dRound = 0;
      nLines = ReadAll(argv[1], run.nChunk, run.bFull, run.bPositioned, dRound);
      if (nRound == 0 || dRound < dCpu) dCpu = dRound;
    }
    printf("floor %-42s lines=%ld cpu_s=%.3f us_per_line=%.2f lines_per_cpu_s=%.0f\n", run.pszName,
           nLines, dCpu, dCpu * 1e6 / static_cast<double>(nLines),
           static_cast<double>(nLines) / dCpu);
  }
  double dWakeNs = 0;
  for (int nRound = 0; nRound < 3; ++nRound) {
    double dRound = WakeUpNs(20);
    if (nRound == 0 || dRound < dWakeNs) dWakeNs = dRound;
  }
  printf("floor %-42s us_per_wake=%.1f share_of_one_core=%.4f%%\n", "wake-up every 100 ms, no work",
         dWakeNs / 1000, dWakeNs * 10 / 1e9 * 100);
  return 0;
}
