#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/ArgList.h"

// Polls `predicate` every 20 ms for up to `nSeconds`.
inline bool WaitUntil(const std::function<bool()>& predicate, int nSeconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

// The whole content of a file, or "" when it cannot be read.
inline std::string ReadWholeFile(const std::string& strPath) {
  std::string strContent;
  FILE* pFile = fopen(strPath.c_str(), "rb");
  if (pFile == nullptr) return strContent;
  char szBuffer[65536];
  size_t nRead;
  while ((nRead = fread(szBuffer, 1, sizeof(szBuffer), pFile)) > 0)
    strContent.append(szBuffer, nRead);
  fclose(pFile);
  return strContent;
}

// Splits what crackhost adds to the end of each output line,
// `,"time":"2025-03-05T10:01:02+00:00","host":"NAME"}`, off `strLine`: true
// with `strModule` set to the line as the module sent it and `strTime` and
// `strHost` to the two values (the host as its JSON text, without quotes);
// false when the line does not end so.
inline bool SplitTimeAndHost(const std::string& strLine, std::string& strModule,
                             std::string& strTime, std::string& strHost) {
  static const char kTime[] = ",\"time\":\"";
  static const char kHost[] = "\",\"host\":\"";
  const size_t nTimeLength = 25;  // 2025-03-05T10:01:02+00:00
  size_t nAt = strLine.rfind(kTime);
  if (nAt == std::string::npos || strLine.size() < 2 ||
      strLine.compare(strLine.size() - 2, 2, "\"}") != 0) {
    return false;
  }
  size_t nTime = nAt + sizeof(kTime) - 1;
  size_t nHost = nTime + nTimeLength + sizeof(kHost) - 1;
  if (nHost > strLine.size() - 2 ||
      strLine.compare(nTime + nTimeLength, sizeof(kHost) - 1, kHost) != 0) {
    return false;
  }
  strTime = strLine.substr(nTime, nTimeLength);
  strHost = strLine.substr(nHost, strLine.size() - 2 - nHost);
  strModule = strLine.substr(0, nAt) + "}";
  return true;
}

// `strOutput`, crackhost's output, with each line as the module sent it:
// without the "time" and "host" crackhost adds. A line without them stays
// as it is.
inline std::string WithoutTimeAndHost(const std::string& strOutput) {
  std::string strResult;
  size_t nStart = 0;
  while (nStart < strOutput.size()) {
    size_t nEnd = strOutput.find('\n', nStart);
    if (nEnd == std::string::npos) nEnd = strOutput.size();
    std::string strLine = strOutput.substr(nStart, nEnd - nStart);
    std::string strModule, strTime, strHost;
    strResult += SplitTimeAndHost(strLine, strModule, strTime, strHost) ? strModule : strLine;
    if (nEnd < strOutput.size()) strResult += '\n';
    nStart = nEnd + 1;
  }
  return strResult;
}

// How a crackhost process is started.
struct stHostStart {
  std::string strStdin;  // a file for standard input; empty: /dev/null
  std::vector<std::pair<std::string, std::string>> vecEnv;  // set in its environment
  std::vector<int> vecClosed;                               // standard descriptors left closed
  int nStdoutFd = -1;  // when set, standard output is this descriptor, not the output file
  mode_t nUmask = 022;
  uid_t nUid = static_cast<uid_t>(-1);  // run as this user (and group of the same id)
};

// One crackhost process with standard output and error in files. Killed on
// destruction if still running.
class CCrackHostProcess {
 public:
  static const int kHung = -1;  // Wait's status for a process it had to kill

  // Where standard output and error go.
  struct stOutputFiles {
    std::string strOut;
    std::string strErr;
  };

  // Standard output and error in `strDir`/`strName`.out and .err.
  CCrackHostProcess(const std::string& strProgram, const std::string& strDir,
                    const std::string& strName)
      : CCrackHostProcess(strProgram, stOutputFiles{strDir + "/" + strName + ".out",
                                                    strDir + "/" + strName + ".err"}) {}
  CCrackHostProcess(const std::string& strProgram, const stOutputFiles& files)
      : m_strProgram(strProgram), m_strOut(files.strOut), m_strErr(files.strErr) {}
  ~CCrackHostProcess() {
    if (m_nPid > 0) {
      kill(m_nPid, SIGKILL);
      waitpid(m_nPid, nullptr, 0);
    }
  }
  CCrackHostProcess(const CCrackHostProcess&) = delete;
  CCrackHostProcess& operator=(const CCrackHostProcess&) = delete;

  void Start(const std::vector<std::string>& vecArgs, const stHostStart& start = stHostStart()) {
    CArgList argv(m_strProgram, vecArgs);
    pid_t nPid = fork();
    if (nPid == 0) {
      int nIn = open(start.strStdin.empty() ? "/dev/null" : start.strStdin.c_str(), O_RDONLY);
      int nOut = start.nStdoutFd >= 0 ? dup(start.nStdoutFd)
                                      : open(m_strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int nErr = open(m_strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (nIn < 0 || nOut < 0 || nErr < 0) _exit(126);
      dup2(nIn, 0);
      dup2(nOut, 1);
      dup2(nErr, 2);
      for (int nFd : {nIn, nOut, nErr}) {
        if (nFd > 2) close(nFd);
      }
      for (int nFd : start.vecClosed) close(nFd);
      for (const auto& entry : start.vecEnv) setenv(entry.first.c_str(), entry.second.c_str(), 1);
      umask(start.nUmask);
      if (start.nUid != static_cast<uid_t>(-1) &&
          (setgroups(0, nullptr) != 0 || setgid(start.nUid) != 0 || setuid(start.nUid) != 0)) {
        _exit(126);
      }
      execv(m_strProgram.c_str(), argv.Get());
      _exit(127);
    }
    m_nPid = nPid;
  }

  void Signal(int nSignal) const { kill(m_nPid, nSignal); }
  // SIGTERM, then Wait.
  int Stop(int nSeconds = 60) {
    Signal(SIGTERM);
    return Wait(nSeconds);
  }
  pid_t Pid() const { return m_nPid; }

  // The exit status (128 plus the signal for a killed one), or kHung when
  // it had to be killed after `nSeconds`. Sets MaxRssKiB.
  int Wait(int nSeconds = 120) {
    int nStatus = 0;
    struct rusage usage = {};
    bool bEnded =
        WaitUntil([&] { return wait4(m_nPid, &nStatus, WNOHANG, &usage) == m_nPid; }, nSeconds);
    if (!bEnded) {
      kill(m_nPid, SIGKILL);
      wait4(m_nPid, &nStatus, 0, &usage);
    }
    m_nPid = -1;
    m_nMaxRssKiB = usage.ru_maxrss;
    if (!bEnded) return kHung;
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
  }

  // The peak resident memory of the process that Wait reaped, in KiB.
  long MaxRssKiB() const { return m_nMaxRssKiB; }

  std::string Out() const { return ReadWholeFile(m_strOut); }
  std::string Err() const { return ReadWholeFile(m_strErr); }

 private:
  std::string m_strProgram;
  std::string m_strOut;
  std::string m_strErr;
  pid_t m_nPid = -1;
  long m_nMaxRssKiB = 0;
};
