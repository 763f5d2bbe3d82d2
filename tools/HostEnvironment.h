#pragma once

#include <signal.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "vek/HostHarness.h"
#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "HostOptions.h"
#include "LineWriter.h"
#include "sinks/HostOutput.h"
#include "sinks/SinkFanOut.h"

class CProgressLine;

// What crackhost sets up around the module: through its CHostHarness the
// filesystem root, the application directory, the host singletons and the
// sinks. Messages, notices and login attempts go through one CSinkFanOut to
// crackhost's outputs: first the JSON lines output (CHostOutput), then every
// sink a command adds; log lines go to the log destination through a
// CLineWriter, so that neither a full disk nor a stalled reader ever holds
// the module back. Create it before the module is loaded and destroy it
// after the module is released; the harness is undone on destruction, sinks
// first, then the output and log files are closed. Used from the main
// thread; the sinks it installs are called from any thread.
class CHostEnvironment {
 public:
  CHostEnvironment();
  ~CHostEnvironment();
  CHostEnvironment(const CHostEnvironment&) = delete;
  CHostEnvironment& operator=(const CHostEnvironment&) = delete;

  // Adds an output after the JSON lines (see ICrackHostSink). Before Setup;
  // `pSink` must outlive this object.
  void AddSink(ICrackHostSink* pSink);

  // Sets everything up from `options`, with `options.strRoot` as the
  // filesystem root (a private root made through Harness() before is still
  // removed on destruction). The application directory (--app-dir, else the
  // installation's) stays on the real filesystem whatever the root, and so
  // does the state directory (StateDirOf: none for replay). Output
  // lines name this machine ("localhost" in a replay, whose output is the
  // same on every machine). A replay keeps every line for a slow reader
  // (it waits in WaitForOutputs); a run keeps at most
  // CLineWriter::kDefaultBacklog bytes of each. True when everything is in
  // place; false with `strError` set (an output or log file that cannot be
  // opened).
  bool Setup(const stHostOptions& options, std::string& strError) EXCLUDES(m_lockLog);

  // Tells every sink that the module has stopped (ICrackHostSink::Stop).
  void StopSinks();

  // Opens the output file and the log file again by their paths (after log
  // rotation moved them); what is pending goes to the new files. False with
  // `strError` set to one line for each that could not be opened; that one
  // keeps its old file.
  bool ReopenFiles(std::string& strError) EXCLUDES(m_lockLog);

  // Writes the pending log lines, then flushes every sink (the output's
  // pending lines first), as far as each destination takes them at once.
  // Lines wait for this until the end of a round of timer callbacks (under
  // the real clock the timer service calls it then; the caller of a manual
  // clock's Advance calls it afterwards) and until the stop; more than
  // CHostOutput::kFlushBytes of either are written at once. Any thread.
  void Flush() EXCLUDES(m_lockLog);

  // Replay: waits until the output and the log took every line, while one
  // only waits for a slow reader or for the reader of a named pipe, with
  // `signals` unblocked. False once `stopRequested` says so (checked after
  // each signal and every 100 ms); true when nothing waits any more or what
  // waits cannot be written (Output().Failed()). The main thread, while the
  // module's threads sleep.
  bool WaitForOutputs(const sigset_t& signals, const std::function<bool()>& stopRequested)
      EXCLUDES(m_lockLog);

  // The stop, once the module is released: gives the output up to 2 s and
  // the log and standard error up to 1 s more to take what waits, then
  // drops the rest, counted in the log.
  void DrainOutputs() EXCLUDES(m_lockLog);

  // Writes one of crackhost's own lines to standard error without waiting
  // for it: after the pending log lines when the log goes there too.
  void SayOnStandardError(const std::string& strLine) EXCLUDES(m_lockLog);

  // The device and inode of the log file when it is a regular file (standard
  // error or --log). False for anything else or when it cannot be examined.
  bool LogIdentity(dev_t& nDevice, ino_t& nInode) EXCLUDES(m_lockLog);

  // Lets log lines written to standard error and output lines written to a
  // terminal erase the progress line first. `pProgress` must outlive this
  // object, or be unset with null before it goes.
  void SetProgressLine(CProgressLine* pProgress);

  // Makes the switch store hold exactly these switches (a later entry of a
  // key wins) and tells the registered handlers, as the agent does when its
  // server changes them. Handlers run on the calling thread.
  void DeliverSwitches(const std::vector<HostSwitch>& vecSwitches);

  // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, so threads
  // started afterwards inherit them blocked, and returns that set of signals.
  static sigset_t BlockStopSignals();

  // The module library to load: --module, else the one installed with this
  // binary, else the one built with it.
  static std::string ModulePath(const stHostOptions& options);
  // The application directory when --app-dir is not given: the installed
  // module directory, else the build tree's.
  static std::string DefaultAppDir();

  CHostOutput& Output() { return m_output; }
  // The host parts set up here, for what a command adds before Setup (a
  // private root, the manual clock, a process list); undone on destruction.
  vek::CHostHarness& Harness() { return m_harness; }

 private:
  void WriteLogLine(int nLevel, const std::string& strFile, int nLine, const std::string& strText)
      EXCLUDES(m_lockLog);
  // Formats one log line onto m_strLogPending.
  void AppendLogLineLocked(int nLevel, const std::string& strFile, int nLine,
                           const std::string& strText) REQUIRES(m_lockLog);
  // Hands m_strLogPending to the log's writer and writes; what the writers
  // noted becomes log lines, written with the next flush.
  void FlushLogLocked() REQUIRES(m_lockLog);
  void LogNotesLocked(CLineWriter& writer) REQUIRES(m_lockLog);

  CHostOutput m_output;
  CSinkFanOut m_sinks;                      // m_output first
  vek::CMutexUtil m_lockLog;                // taken inside the logger's lock
  CLineWriter m_log GUARDED_BY(m_lockLog);  // standard error unless --log was given
  bool m_bLogToStderr GUARDED_BY(m_lockLog) = true;
  // Standard error for crackhost's own lines when the log goes to a file;
  // opened at its first line.
  CLineWriter m_stderr GUARDED_BY(m_lockLog);
  bool m_bStderrOpen GUARDED_BY(m_lockLog) = false;
  int m_nLogLevel GUARDED_BY(m_lockLog) = 2;          // --log-level
  std::string m_strLogPending GUARDED_BY(m_lockLog);  // whole log lines not yet handed on
  std::string m_strStderrPending GUARDED_BY(m_lockLog);
  time_t m_tLogTime GUARDED_BY(m_lockLog) = 0;  // the second m_strLogTime shows
  std::string m_strLogTime GUARDED_BY(m_lockLog);
  bool m_bTimerHook = false;  // Flush is the timer service's round hook; main thread only
  std::atomic<CProgressLine*> m_pProgress{nullptr};
  vek::CHostHarness m_harness;
};
