/*
 * Turns warning messages into runs of an external program. OnMessage filters and parses on the
 * caller's thread, pushes into the queue under the lock and writes a byte to the wake-up pipe;
 * run, on the hook's own thread, pops warnings, starts children, kills late ones and reaps ended
 * ones, sleeping in poll between passes. The queue, the stop flag and the drop bookkeeping are
 * shared under m_lock, while the child list belongs to run alone. Start must come first, since it
 * makes the pipe and fixes the settings that both sides read without the lock.
 */
#include "sinks/WarningHook.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/StringUtil.h"
#include "MessageFields.h"

extern char** environ;

namespace {

// How often children are checked when the kernel gives no pidfd.
const int kPollWithoutPidFdMs = 50;

// The body's keys and their variables; any other key K becomes CRACK_K.
const char* const kVariableNames[][2] = {
    {"warn_type", "CRACK_WARN_TYPE"}, {"warn_count", "CRACK_COUNT"},
    {"warn_ip", "CRACK_IP"},          {"warn_user", "CRACK_USER"},
    {"warn_port", "CRACK_PORT"},      {"warn_level", "CRACK_LEVEL"},
    {"warn_pid", "CRACK_PID"},        {"event_time", "CRACK_EVENT_TIME"},
};

// A key outside the table is upper-cased in ASCII and every other byte becomes an underscore, so
// "warn-x9" gives CRACK_WARN_X9.
std::string VariableName(const std::string& strKey) {
  for (const auto& names : kVariableNames) {
    if (strKey == names[0]) return names[1];
  }
  std::string strName = "CRACK_";
  for (char c : strKey) {
    if (c >= 'a' && c <= 'z') {
      strName += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      strName += c;
    } else {
      strName += '_';
    }
  }
  return strName;
}

// Control characters shown as "?", at most 64 bytes: for log lines.
std::string Shown(const std::string& strText) {
  std::string strShown = strText.substr(0, 64);
  for (char& c : strShown) {
    // The cast keeps bytes from 0x80 up, which are negative where char is signed, from counting as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return strShown;
}

void Log(const std::string& strText, vek::VekLogLevel eLevel) {
  vek::CLogMessage::GetInstance()->WriteLogMessage("crackhost: hook: " + strText, eLevel);
}

// Gives a descriptor that poll reports readable once the process ends, or -1 when the kernel
// refuses or the headers lack the call.
int OpenPidFd(pid_t nPid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, nPid, 0));
#else
  (void)nPid;
  return -1;
#endif
}

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

CWarningHook::~CWarningHook() {
  // The thread polls the read end, so it has to be gone before the pipe is closed.
  Stop();
  if (m_nWakeRead >= 0) close(m_nWakeRead);
  if (m_nWakeWrite >= 0) close(m_nWakeWrite);
}

std::vector<std::string> CWarningHook::BuildEnvironment(const CMessageFields& fields,
                                                        char* const* ppEnviron) {
  std::vector<std::string> vecEnvironment;
  for (char* const* pp = ppEnviron; pp != nullptr && *pp != nullptr; ++pp) {
    // Inherited CRACK_ variables are left out so that a run cannot mistake one for a field its own
    // warning lacks.
    if (strncmp(*pp, "CRACK_", 6) != 0) vecEnvironment.emplace_back(*pp);
  }
  for (const CMessageFields::Field& field : fields.Fields()) {
    std::string strValue = field.second.substr(0, field.second.find('\0'));
    vecEnvironment.push_back(VariableName(field.first) + "=" + strValue);
  }
  return vecEnvironment;
}

bool CWarningHook::Start(const stSettings& settings, std::string& strError) {
  m_settings = settings;
  {
    vek::CMutexLockUtil guard(&m_lock);
    m_queue.SetLimit(settings.nQueueLimit);
  }
  int nPipe[2];
  // Non-blocking on both ends: Wake must not hold up a module thread on a full pipe, and the drain
  // in run has to end once the pipe is empty. Close-on-exec keeps the pipe out of the programs.
  if (pipe2(nPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    strError = std::string("cannot make the hook's wake-up pipe: ") + strerror(errno);
    return false;
  }
  m_nWakeRead = nPipe[0];
  m_nWakeWrite = nPipe[1];
  // The settings and the pipe are in place before this, because run uses both from its first pass.
  if (!startThread()) {
    strError = "cannot start the hook's thread";
    return false;
  }
  m_bStarted = true;
  return true;
}

void CWarningHook::Wake() {
  char c = 1;
  // A full pipe already holds a wake-up.
  while (write(m_nWakeWrite, &c, 1) < 0 && errno == EINTR) {
  }
}

void CWarningHook::OnMessage(const std::string& strType, const std::string& strBody) {
  if (strType != "T_MSG_WARN") return;
  CMessageFields fields;
  if (!fields.Parse(strBody)) return;
  std::string strKind = fields.Get("warn_type");
  if (!m_settings.vecTypes.empty() &&
      std::find(m_settings.vecTypes.begin(), m_settings.vecTypes.end(), strKind) ==
          m_settings.vecTypes.end()) {
    return;
  }
  stWarning warning;
  warning.strKey = strKind + " " + fields.Get("warn_ip");
  bool bOk = false;
  // A missing or unreadable count becomes 1, the rank that a full queue drops first.
  warning.nCount = vek::CStringUtil::StringToInt(fields.Get("warn_count", "1"), &bOk, 10);
  if (!bOk) warning.nCount = 1;
  warning.strBody = strBody;
  warning.strWhat = Shown(strKind) + " " + Shown(fields.Get("warn_ip"));
  // Copied now because the warning is moved into the queue before the log line is written.
  std::string strWhat = warning.strWhat;
  bool bFirstDrop = false;
  long long nDropped = 0;
  {
    vek::CMutexLockUtil guard(&m_lock);
    if (m_bStopping) return;
    long long nDroppedBefore = m_queue.Dropped();
    m_queue.Push(std::move(warning));
    // The counter's difference also catches a push that was accepted by evicting another warning,
    // which the caller has to report as a drop too.
    nDropped = m_queue.Dropped() - nDroppedBefore;
    if (nDropped != 0 && !m_bDropping) {
      m_bDropping = true;
      bFirstDrop = true;
    }
  }
  // The callback and the log run after the lock is released, so neither delays other senders or
  // the hook's thread.
  if (nDropped > 0 && m_settings.onDropped) m_settings.onDropped(static_cast<uint64_t>(nDropped));
  if (bFirstDrop) {
    Log("queue full (" + std::to_string(m_settings.nQueueLimit) +
            " warnings wait); warnings are dropped until it drains, those of count 1 first; it "
            "filled at " +
            strWhat,
        vek::VEK_LOG_ERROR);
  }
  Wake();
}

void CWarningHook::Spawn(const stWarning& warning) {
  int nInput[2];
  if (pipe2(nInput, O_CLOEXEC) != 0) {
    Log("cannot run " + m_settings.strProgram + " for " + warning.strWhat + ": " + strerror(errno),
        vek::VEK_LOG_ERROR);
    return;
  }
  CMessageFields fields;
  fields.Parse(warning.strBody);
  std::vector<std::string> vecEnvironment = BuildEnvironment(fields, environ);
  std::vector<char*> vecEnvp;
  vecEnvp.reserve(vecEnvironment.size() + 1);
  // These pointers lead into the strings of vecEnvironment, which must stay unchanged until
  // posix_spawn returns.
  for (std::string& strEntry : vecEnvironment) vecEnvp.push_back(&strEntry[0]);
  vecEnvp.push_back(nullptr);
  std::string strProgram = m_settings.strProgram;
  char* argv[] = {&strProgram[0], nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both pipe ends are close-on-exec, but the copy that dup2 makes is not, so the child keeps just
  // its standard input. Output is joined to standard error, and descriptors from 3 up are closed.
  posix_spawn_file_actions_adddup2(&actions, nInput[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The child gets no blocked signal and default actions for the ones this
  // process ignores or waits for, in a process group of its own so that a
  // timeout kills whatever it started too.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  // The mask call has already copied the empty set, so the same variable can be refilled for the
  // default actions.
  for (int nSignal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, nSignal);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  // Group 0 means a new group numbered like the child's pid, which is what lets run kill the whole
  // group with -nPid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t nPid = -1;
  // The error comes back as the return value, not in errno.
  int nError = posix_spawn(&nPid, strProgram.c_str(), &actions, &attributes, argv, vecEnvp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's read end gone, a child that exits early makes the write below fail instead
  // of leaving data in a pipe nobody reads.
  close(nInput[0]);
  if (nError != 0) {
    close(nInput[1]);
    Log("cannot run " + m_settings.strProgram + " for " + warning.strWhat + ": " + strerror(nError),
        vek::VEK_LOG_ERROR);
    return;
  }
  if (m_settings.onRunStarted) m_settings.onRunStarted();
  stChild child;
  child.nPid = nPid;
  // Only the hook's thread reaps, and it has not done so yet, so the pid still names this child.
  child.nPidFd = OpenPidFd(nPid);
  child.started = Clock::now();
  child.deadline = child.started + std::chrono::seconds(m_settings.nTimeoutSeconds);
  child.strWhat = warning.strWhat;
  m_vecChildren.push_back(child);

  // Never wait on the child: what does not fit into the pipe is cut.
  std::string strInput = warning.strBody + "\n";
  // Tries to grow the pipe beyond the usual 65536 bytes. If that is refused, a 70000-byte body is
  // cut by the single write below and the cut is logged.
  if (strInput.size() > 65536) fcntl(nInput[1], F_SETPIPE_SZ, static_cast<int>(strInput.size()));
  fcntl(nInput[1], F_SETFL, O_NONBLOCK);
  ssize_t nWritten;
  do {
    nWritten = write(nInput[1], strInput.data(), strInput.size());
  } while (nWritten < 0 && errno == EINTR);
  if (nWritten >= 0 && static_cast<size_t>(nWritten) < strInput.size()) {
    Log("standard input of " + m_settings.strProgram + " for " + warning.strWhat + " cut to " +
            std::to_string(nWritten) + " bytes",
        vek::VEK_LOG_ERROR);
  }
  // Closing the last write end gives the program its end of input; without it, one that reads to
  // the end would hang until the timeout.
  close(nInput[1]);
}

bool CWarningHook::Reap(stChild& child, bool bWait) {
  int nStatus = 0;
  pid_t nDone;
  do {
    nDone = waitpid(child.nPid, &nStatus, bWait ? 0 : WNOHANG);
  } while (nDone < 0 && errno == EINTR);
  // Zero means still running, which only the non-blocking form returns. An error counts as ended,
  // so that the entry does not stay in the list for good.
  if (nDone == 0) return false;
  if (child.nPidFd >= 0) close(child.nPidFd);
  std::string strRun = m_settings.strProgram + " for " + child.strWhat;
  if (nDone < 0 || child.bKilled) return true;  // the kill was logged
  if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) {
    Log(strRun + " done in " + std::to_string(MsSince(child.started)) + " ms", vek::VEK_LOG_INFO);
  } else if (WIFEXITED(nStatus)) {
    Log(strRun + " exited with status " + std::to_string(WEXITSTATUS(nStatus)), vek::VEK_LOG_ERROR);
  } else if (WIFSIGNALED(nStatus)) {
    Log(strRun + " was killed by signal " + std::to_string(WTERMSIG(nStatus)), vek::VEK_LOG_ERROR);
  }
  return true;
}

void CWarningHook::run() {
  SetThreadName("crack_hook");
  bool bStopping = false;
  Clock::time_point stopDeadline;
  for (;;) {
    std::vector<stWarning> vecStart;
    long long nDropped = 0;
    long long nDroppedOfCountOne = 0;
    {
      vek::CMutexLockUtil guard(&m_lock);
      // The stop deadline is set once, on the first pass that sees the flag. With a timeout of 30
      // s, a child started 10 s before the stop keeps its own deadline 20 s later, while one
      // started 10 s after it is cut off at 20 s of running.
      if (m_bStopping && !bStopping) {
        bStopping = true;
        stopDeadline = Clock::now() + std::chrono::seconds(m_settings.nTimeoutSeconds);
      }
      stWarning warning;
      // Warnings already taken count as jobs: with 4 allowed and 3 running, one is popped and the
      // rest wait.
      while (m_vecChildren.size() + vecStart.size() < static_cast<size_t>(m_settings.nJobs) &&
             m_queue.Pop(warning)) {
        vecStart.push_back(std::move(warning));
      }
      if (m_bDropping && m_queue.Size() < m_queue.Limit()) {
        m_bDropping = false;
        // The queue's counters only grow, so the report is a difference: 17 drops now and 5 at the
        // last report give 12.
        nDropped = m_queue.Dropped() - m_nReportedDrops;
        nDroppedOfCountOne = m_queue.DroppedOfCountOne() - m_nReportedDropsOfCountOne;
        m_nReportedDrops = m_queue.Dropped();
        m_nReportedDropsOfCountOne = m_queue.DroppedOfCountOne();
      }
    }
    if (nDropped > 0) {
      Log(std::to_string(nDropped) + " warnings were dropped while the queue was full (" +
              std::to_string(nDroppedOfCountOne) + " of count 1)",
          vek::VEK_LOG_ERROR);
    }
    // Starting happens outside the lock, so OnMessage does not wait for process creation.
    for (const stWarning& warning : vecStart) Spawn(warning);

    Clock::time_point now = Clock::now();
    bool bPastStop = bStopping && now >= stopDeadline;
    for (stChild& child : m_vecChildren) {
      if (!child.bKilled && (now >= child.deadline || bPastStop)) {
        kill(-child.nPid, SIGKILL);
        child.bKilled = true;
        Log(m_settings.strProgram + " for " + child.strWhat + " killed after " +
                std::to_string(MsSince(child.started) / 1000) + " s" +
                (now >= child.deadline ? " (timeout)" : " (stopping)"),
            vek::VEK_LOG_ERROR);
      }
    }
    if (bPastStop) {
      size_t nLeft;
      {
        vek::CMutexLockUtil guard(&m_lock);
        nLeft = m_queue.Clear();
      }
      // Every child left has been sent SIGKILL by now, so a blocking wait is in order.
      for (stChild& child : m_vecChildren) Reap(child, true);
      m_vecChildren.clear();
      if (nLeft > 0) {
        Log(std::to_string(nLeft) + " waiting warnings dropped: stopping", vek::VEK_LOG_ERROR);
        if (m_settings.onDropped) m_settings.onDropped(nLeft);
      }
      return;
    }
    if (bStopping && m_vecChildren.empty()) {
      vek::CMutexLockUtil guard(&m_lock);
      // OnMessage queues nothing once m_bStopping is set, so an empty queue is final here. If
      // warnings still wait, every start of this pass failed, and the next pass tries more without
      // sleeping.
      if (m_queue.Size() == 0) return;
      continue;
    }

    std::vector<pollfd> vecPoll;
    vecPoll.push_back({m_nWakeRead, POLLIN, 0});
    Clock::time_point next = bStopping ? stopDeadline : Clock::time_point::max();
    bool bAnyWithoutPidFd = false;
    for (const stChild& child : m_vecChildren) {
      if (child.nPidFd >= 0) {
        vecPoll.push_back({child.nPidFd, POLLIN, 0});
      } else {
        bAnyWithoutPidFd = true;
      }
      // A killed child's deadline has passed and would make poll return at once, over and over,
      // until it is reaped.
      if (!child.bKilled) next = std::min(next, child.deadline);
    }
    int nTimeoutMs = -1;
    if (next != Clock::time_point::max()) {
      // The cast rounds down, so 1 is added: 0.4 ms left sleeps 1 ms instead of spinning on 0. The
      // cap of an hour keeps the value within int, and an early wake-up just makes another pass.
      long long nMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
      nTimeoutMs = static_cast<int>(std::max(0LL, std::min(nMs, 3600000LL)));
    }
    if (bAnyWithoutPidFd && (nTimeoutMs < 0 || nTimeoutMs > kPollWithoutPidFdMs)) {
      nTimeoutMs = kPollWithoutPidFdMs;
    }
    // The result is not needed, since each pass checks the queue, the deadlines and every child
    // anew.
    poll(vecPoll.data(), vecPoll.size(), nTimeoutMs);
    char szDrain[256];
    // Drained before the queue is looked at again: a sender pushes first and wakes second, so the
    // warning behind any byte read here is found by the next pass.
    while (read(m_nWakeRead, szDrain, sizeof(szDrain)) > 0) {
    }
    m_vecChildren.erase(std::remove_if(m_vecChildren.begin(), m_vecChildren.end(),
                                       [this](stChild& child) { return Reap(child, false); }),
                        m_vecChildren.end());
  }
}

void CWarningHook::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit Stop, and skips the
  // join when no thread was started.
  if (!m_bStarted) return;
  m_bStarted = false;
  {
    vek::CMutexLockUtil guard(&m_lock);
    m_bStopping = true;
  }
  Wake();
  waitForThreadFinish();
}
