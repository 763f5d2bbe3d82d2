#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "vek/ThreadUtil.h"
#include "sinks/CrackHostSink.h"
#include "sinks/WarningQueue.h"

class CMessageFields;

// Runs an operator's program for each warning the module sends
// (`crackhost run --on-warning PROGRAM`). The program is started directly
// with an argument vector of its path alone, never through a shell; the
// warning's fields are in its environment (CRACK_WARN_TYPE, CRACK_IP,
// CRACK_USER, CRACK_COUNT, CRACK_PORT, CRACK_PID, CRACK_EVENT_TIME,
// CRACK_LEVEL; any other key K of the body as CRACK_K in capitals) and the
// body, as the module wrote it, plus a line end, on its standard input. Its
// standard output and error go to crackhost's standard error.
//
// Warnings wait in a bounded queue, one per warning type and address (see
// CWarningQueue): a newer count of an address that waits takes the waiting
// one's place, and a full queue drops warnings of count 1 first, so that
// under a flood of fresh addresses every address that goes on failing still
// gets its run. At most `nJobs` programs run at once, each in a process
// group of its own that is killed after the timeout. The module's threads
// only ever take a short lock here. Drops are logged at level 2 when the
// queue fills and, with their number, once it has room again; a failure to
// start, a non-zero exit, a death by signal and a timeout are logged at
// level 2 too.
//
// OnMessage may be called from any thread between Start and Stop; Start and
// Stop from one thread. The sink of the hook (see ICrackHostSink).
class CWarningHook : public ICrackHostSink, public vek::CThreadUtil {
 public:
  struct stSettings {
    std::string strProgram;             // the path to run
    std::vector<std::string> vecTypes;  // warn_type values acted on; empty: all
    int nJobs = 4;                      // programs running at once
    int nTimeoutSeconds = 30;           // a run is killed after this
    size_t nQueueLimit = 1024;          // warnings waiting, at most
    // Told of each program started and of each warning dropped (the queue
    // full, or still waiting at the stop), on the thread that saw it; must
    // not block. May be empty.
    std::function<void()> onRunStarted;
    std::function<void(uint64_t nDropped)> onDropped;
  };

  CWarningHook() = default;
  ~CWarningHook() override;  // Stop
  CWarningHook(const CWarningHook&) = delete;
  CWarningHook& operator=(const CWarningHook&) = delete;

  // Starts the thread that runs the program. False with `strError` set when
  // the thread or its wake-up pipe cannot be made.
  bool Start(const stSettings& settings, std::string& strError);

  // Takes one message; a T_MSG_WARN of a chosen type is queued.
  void OnMessage(const std::string& strType, const std::string& strBody) override EXCLUDES(m_lock);

  // Takes no more warnings, lets running and queued ones go on for at most
  // one timeout, then kills what still runs and drops what still waits
  // (logged), and returns once every child is reaped.
  void Stop() override EXCLUDES(m_lock);

  // The environment of a run for `fields`: `ppEnviron` without its CRACK_
  // variables, then one CRACK_ variable per field (a value is cut at a NUL
  // byte, which an environment cannot hold).
  static std::vector<std::string> BuildEnvironment(const CMessageFields& fields,
                                                   char* const* ppEnviron);

  void run() override EXCLUDES(m_lock);

 private:
  using Clock = std::chrono::steady_clock;

  using stWarning = CWarningQueue::stWarning;
  struct stChild {
    pid_t nPid = -1;
    int nPidFd = -1;  // -1 when the kernel has no pidfd: polled instead
    Clock::time_point deadline;
    Clock::time_point started;
    std::string strWhat;
    bool bKilled = false;
  };

  void Spawn(const stWarning& warning);
  // Reaps `child` when it has ended; true then.
  bool Reap(stChild& child, bool bWait);
  void Wake();

  stSettings m_settings;
  int m_nWakeRead = -1;
  int m_nWakeWrite = -1;
  vek::CMutexUtil m_lock;
  CWarningQueue m_queue GUARDED_BY(m_lock);
  bool m_bStopping GUARDED_BY(m_lock) = false;
  bool m_bDropping GUARDED_BY(m_lock) = false;        // drops since the queue last had room
  long long m_nReportedDrops GUARDED_BY(m_lock) = 0;  // m_queue.Dropped() at the last report
  long long m_nReportedDropsOfCountOne GUARDED_BY(m_lock) = 0;
  std::vector<stChild> m_vecChildren;  // only the hook's thread touches it
  bool m_bStarted = false;
};
