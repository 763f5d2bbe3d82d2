// crack_run_measured COMMAND [ARGS...]: runs the command and prints, on
// standard error, the CPU time it and its children used (user and system),
// its peak resident memory and the wall time, as one line of key=value
// pairs. Exits with the command's status.

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: crack_run_measured COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t nPid = fork();
  if (nPid < 0) return 2;
  if (nPid == 0) {
    execvp(argv[1], argv + 1);
    perror("crack_run_measured: exec");
    _exit(127);
  }
  int nStatus = 0;
  struct rusage usage;
  if (wait4(nPid, &nStatus, 0, &usage) != nPid) return 2;
  double dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double dUser = static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
  double dSys = static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
  fprintf(stderr, "measured cpu_s=%.3f user_s=%.3f sys_s=%.3f peak_rss_kib=%ld wall_s=%.3f\n",
          dUser + dSys, dUser, dSys, usage.ru_maxrss, dWall);
  return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}
