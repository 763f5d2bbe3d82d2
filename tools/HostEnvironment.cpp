/*
 * Sets up and runs what surrounds the detector module in this tool: its root and directories, the
 * message output, the log and the sinks. Setup opens the output and the log, configures the
 * harness, creates the singletons, connects the sinks, and installs hooks that flush after timer
 * rounds and before a saved state is replaced. Log lines from any thread gather in m_strLogPending
 * under m_lockLog, and FlushLogLocked hands them to the log writer; methods ending in Locked
 * expect that lock to be held. Output that a slow reader holds up is waited for in WaitForOutputs
 * and given a last bounded chance in DrainOutputs.
 */
#include "HostEnvironment.h"

#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <ctime>

#include "agent/ConfMsgHandlerMgr.h"
#include "agent/TarvoControl.h"
#include "vek/ClockControl.h"
#include "vek/FileSystemRoot.h"
#include "vek/MutexLockUtil.h"
#include "vek/StateDir.h"
#include "vek/TimeUtil.h"
#include "vek/ToolUtil.h"
#include "ProgressLine.h"

namespace {

bool Exists(const std::string& strPath) { return access(strPath.c_str(), F_OK) == 0; }

// This machine's name, for the output lines.
std::string MachineName() {
  // The last byte is kept out of the call and stays zero, so the name is terminated even if
  // gethostname cuts it short.
  char szName[256] = {};
  if (gethostname(szName, sizeof(szName) - 1) != 0 || szName[0] == '\0') return "localhost";
  return szName;
}

// A 64-bit long needs at most 20 characters, 19 digits and a sign, so the conversion cannot run
// out of room and its error code needs no check.
void AppendDecimal(long nValue, std::string& strOut) {
  char szDigits[24];
  std::to_chars_result result = std::to_chars(szDigits, szDigits + sizeof(szDigits), nValue);
  strOut.append(szDigits, result.ptr);
}

}  // namespace

CHostEnvironment::CHostEnvironment() { m_sinks.Add(&m_output); }

CHostEnvironment::~CHostEnvironment() {
  // The hooks call Flush on this object, so they are removed before anything is taken down. The
  // flag is set at the very end of Setup; after a failed Setup there are no hooks of this object
  // to remove.
  if (m_bTimerHook) {
    vek::CClockControl::SetTimerRoundHook(nullptr);
    vek::CStateDir::SetBeforeReplaceHook(nullptr);
  }
  // The sinks write to the files: they go first.
  m_harness.Restore();
  m_output.SetProgressLine(nullptr);
  m_output.Flush();
  vek::CMutexLockUtil guard(&m_lockLog);
  FlushLogLocked();
  // The lines of that last flush's notes, if it can take them.
  m_log.Take(m_strLogPending);
  m_log.Write();
}

// Affects the calling thread and the threads it starts later, which inherit its mask, so call it
// before starting any. A blocked signal stays pending until something such as the ppoll in
// WaitForOutputs lets it in.
sigset_t CHostEnvironment::BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Prefers the path given as an option, then the module installed relative to the executable, then
// the one in the build tree. The last is returned without checking that it exists.
std::string CHostEnvironment::ModulePath(const stHostOptions& options) {
  if (!options.strModule.empty()) return options.strModule;
  std::string strInstalled =
      vek::CToolUtil::GetExecutableDirPath() + "/" CRACK_INSTALLED_MODULE_FROM_BIN;
  if (Exists(strInstalled)) return strInstalled;
  return CRACK_BUILT_MODULE_PATH;
}

std::string CHostEnvironment::DefaultAppDir() {
  std::string strInstalled =
      vek::CToolUtil::GetExecutableDirPath() + "/" CRACK_INSTALLED_APP_DIR_FROM_BIN;
  if (Exists(strInstalled)) return strInstalled;
  return CRACK_BUILT_APP_DIR;
}

void CHostEnvironment::AddSink(ICrackHostSink* pSink) { m_sinks.Add(pSink); }

void CHostEnvironment::StopSinks() { m_sinks.Stop(); }

bool CHostEnvironment::Setup(const stHostOptions& options, std::string& strError) {
  bool bReplay = options.strCommand == "replay";
  if (!m_output.Open(options.strOutput, strError)) return false;
  m_output.SetBacklogLimit(CLineWriter::kDefaultBacklog, bReplay);
  // A replay writes a fixed name, so its lines do not depend on the machine it runs on.
  m_output.SetHostName(bReplay ? "localhost" : MachineName());
  {
    vek::CMutexLockUtil guard(&m_lockLog);
    // The level has to be set before LogNotesLocked below, which consults it to decide whether to
    // log the writer's notes.
    m_nLogLevel = options.nLogLevel;
    m_bLogToStderr = options.strLog.empty() || options.strLog == "-";
    std::string strWhy;
    if (!m_log.Open(options.strLog, STDERR_FILENO,
                    m_bLogToStderr ? std::string("standard error") : "log file " + options.strLog,
                    strWhy)) {
      strError = "cannot open log file " + options.strLog + ": " + strWhy;
      return false;
    }
    m_log.SetBacklogLimit(CLineWriter::kDefaultBacklog, bReplay);
    LogNotesLocked(m_log);
  }
  // Installed after the log is open, so that lines arriving from here on have somewhere to go. The
  // callback captures this and must not be called once the object is gone.
  m_harness.SetLogSink(
      [this](int nLevel, const std::string& strFile, int nLine, const std::string& strText) {
        WriteLogLine(nLevel, strFile, nLine, strText);
      },
      options.nLogLevel);

  m_harness.SetRoot(options.strRoot);
  m_harness.SetApplicationDir(options.strAppDir.empty() ? DefaultAppDir() : options.strAppDir);
  // Given on the command line, they stand in for the settings file's.
  if (!options.vecSshdTags.empty()) {
    std::string strTags;
    // Joined with commas and no spaces: the tags a and b become "a,b".
    for (const std::string& strTag : options.vecSshdTags) {
      strTags += (strTags.empty() ? "" : ",") + strTag;
    }
    m_harness.SetModuleSetting("sshd_tags", strTags);
  }
  // The settings file belongs to this installation, not to the inspected
  // tree: the same --app-dir for run, run --root and replay. Only its conf
  // directory, so that an application directory such as /var cannot take
  // the login logs off the root.
  vek::CFileSystemRoot::SetHostDir(vek::CToolUtil::GetApplicationDirPath() + "/conf");
  // On the real filesystem too: the detector's state of this host.
  m_harness.SetStateDir(StateDirOf(options));

  // The root, the directories and the module settings are all in place by now, so the singletons
  // do not start out with other values.
  m_harness.CreateSingletons();

  m_sinks.Connect(m_harness);
  // What a round of timer callbacks wrote (a parse tick's, and the report
  // thread's since the round before) is written when the round ends: a
  // crash loses at most one tick of lines.
  vek::CClockControl::SetTimerRoundHook([this] { Flush(); });
  // A saved state no longer holds the login records already reported: their
  // lines are written before it replaces the one before, so that a kill
  // between the two cannot lose them.
  vek::CStateDir::SetBeforeReplaceHook([this] { Flush(); });
  m_bTimerHook = true;
  return true;
}

// The log is reopened even if the output could not be. Both errors are then reported, joined by ";
// ", and the result is false if either failed.
bool CHostEnvironment::ReopenFiles(std::string& strError) {
  strError.clear();
  std::string strWhy;
  bool bOk = m_output.Reopen(strWhy);
  if (!bOk) strError = strWhy;
  vek::CMutexLockUtil guard(&m_lockLog);
  // Lines from before the reopening are handed over first, so they stay ahead of any notes that it
  // produces.
  m_log.Take(m_strLogPending);
  if (!m_log.Reopen(strWhy)) {
    if (!strError.empty()) strError += "; ";
    strError += "cannot reopen log file " + m_log.Path() + ": " + strWhy +
                " (still writing to the old one)";
    bOk = false;
  }
  FlushLogLocked();
  return bOk;
}

bool CHostEnvironment::LogIdentity(dev_t& nDevice, ino_t& nInode) {
  // Takes the lock because ReopenFiles may be changing the log file at the same moment.
  vek::CMutexLockUtil guard(&m_lockLog);
  return m_log.Identity(nDevice, nInode);
}

// The pointer is atomic because WriteLogLine loads it on whichever thread is logging. The output
// gets the progress line just when it is a terminal, but the log may share the screen through
// standard error even when the output does not.
void CHostEnvironment::SetProgressLine(CProgressLine* pProgress) {
  m_pProgress.store(pProgress);
  m_output.SetProgressLine(pProgress != nullptr && m_output.IsTerminal() ? pProgress : nullptr);
}

void CHostEnvironment::Flush() {
  {
    // The lock is released before the sinks are flushed: anything logged during that flush comes
    // back through WriteLogLine, which takes the same lock.
    vek::CMutexLockUtil guard(&m_lockLog);
    FlushLogLocked();
  }
  m_sinks.Flush();
}

// Returns true once neither the output nor the log is waiting, and false when a stop is requested.
// The stop signals should be blocked on entry. ppoll unblocks them just for the duration of its
// wait, so a signal that arrives between the check and the wait interrupts it instead of going
// unnoticed.
bool CHostEnvironment::WaitForOutputs(const sigset_t& signals,
                                      const std::function<bool()>& stopRequested) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int nSignal : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigismember(&signals, nSignal) == 1) sigdelset(&mask, nSignal);
  }
  for (;;) {
    pollfd entries[2];
    nfds_t nEntries = 0;
    int nFd = -1;
    bool bWaiting = m_output.IsAwaited(nFd);
    // A writer may be waiting without a descriptor to poll. It then adds no entry, and ppoll
    // serves as a plain pause.
    if (bWaiting && nFd >= 0) entries[nEntries++] = {nFd, POLLOUT, 0};
    {
      vek::CMutexLockUtil guard(&m_lockLog);
      if (m_log.IsAwaited()) {
        bWaiting = true;
        nFd = m_log.PollDescriptor();
        if (nFd >= 0) entries[nEntries++] = {nFd, POLLOUT, 0};
      }
    }
    if (!bWaiting) return true;
    if (stopRequested()) return false;
    // 100 ms. The result of ppoll is not needed: whether it was readiness, the timeout or a
    // signal, the loop checks for a stop, flushes and looks again.
    struct timespec timeout = {0, 100 * 1000 * 1000};
    ppoll(entries, nEntries, &timeout, &mask);
    if (stopRequested()) return false;
    Flush();
  }
}

void CHostEnvironment::DrainOutputs() {
  m_output.Drain(2000);
  vek::CMutexLockUtil guard(&m_lockLog);
  // Standard error is drained before the log, so that the notes of that drain are among the lines
  // the log is then given time to write.
  if (m_bStderrOpen) {
    m_stderr.Drain(500);
    LogNotesLocked(m_stderr);
  }
  m_log.Take(m_strLogPending);
  m_log.Drain(1000);
  // What the drain noted, if the log takes it at once.
  LogNotesLocked(m_log);
  m_log.Take(m_strLogPending);
  m_log.Write();
}

// When the log itself goes to standard error, the line joins the pending log lines and so keeps
// its place among them. Otherwise a separate writer is opened on first use and kept. If that
// fails, the line is dropped and the next call tries again.
void CHostEnvironment::SayOnStandardError(const std::string& strLine) {
  vek::CMutexLockUtil guard(&m_lockLog);
  if (m_bLogToStderr) {
    m_strLogPending += strLine;
    m_strLogPending += '\n';
    FlushLogLocked();
    return;
  }
  if (!m_bStderrOpen) {
    std::string strWhy;
    m_bStderrOpen = m_stderr.Open("", STDERR_FILENO, "standard error", strWhy);
    if (!m_bStderrOpen) return;
  }
  m_strStderrPending += strLine;
  m_strStderrPending += '\n';
  m_stderr.Take(m_strStderrPending);
  m_stderr.Write();
  LogNotesLocked(m_stderr);
}

void CHostEnvironment::WriteLogLine(int nLevel, const std::string& strFile, int nLine,
                                    const std::string& strText) {
  vek::CMutexLockUtil guard(&m_lockLog);
  AppendLogLineLocked(nLevel, strFile, nLine, strText);
  CProgressLine* pProgress = m_pProgress.load();
  // While a progress line is showing and the log shares its screen, each line is written at once
  // above it. Otherwise lines gather until kFlushBytes is reached or something calls Flush.
  if (pProgress != nullptr && pProgress->IsActive() && m_bLogToStderr) {
    pProgress->WriteAbove([this]() NO_THREAD_SAFETY_ANALYSIS {
      m_log.Take(m_strLogPending);
      m_log.WriteWaiting();
      LogNotesLocked(m_log);
    });
  } else if (m_strLogPending.size() >= CHostOutput::kFlushBytes) {
    FlushLogLocked();
  }
}

void CHostEnvironment::AppendLogLineLocked(int nLevel, const std::string& strFile, int nLine,
                                           const std::string& strText) {
  time_t tNow = vek::CTimeUtil::GetCurrentTime();
  // The formatted time is reused for all lines of the same second, which saves a localtime_r and a
  // strftime for each. The empty string forces formatting on the first line, whatever m_tLogTime
  // holds.
  if (tNow != m_tLogTime || m_strLogTime.empty()) {
    struct tm tmNow;
    localtime_r(&tNow, &tmNow);
    char szTime[32];
    strftime(szTime, sizeof(szTime), "%Y-%m-%d %H:%M:%S", &tmNow);
    m_tLogTime = tNow;
    m_strLogTime = szTime;
  }
  // Formatted straight into the pending lines.
  m_strLogPending += m_strLogTime;
  m_strLogPending += " L";
  AppendDecimal(nLevel, m_strLogPending);
  m_strLogPending += ' ';
  // An empty file name leaves out the whole "file:line " part, as for the notes from
  // LogNotesLocked.
  if (!strFile.empty()) {
    m_strLogPending += strFile;
    m_strLogPending += ':';
    AppendDecimal(nLine, m_strLogPending);
    m_strLogPending += ' ';
  }
  m_strLogPending += strText;
  m_strLogPending += '\n';
}

// Notes are collected after the write, so they stay pending until the next flush. That is why the
// destructor takes and writes once more after calling this.
void CHostEnvironment::FlushLogLocked() {
  m_log.Take(m_strLogPending);
  m_log.Write();
  LogNotesLocked(m_log);
}

// Appends to the pending lines and does not flush: FlushLogLocked calls this, so flushing here
// could go round without end while a failing log keeps producing notes. The notes are taken before
// the level is checked, so below the error level they are dropped, not kept for later.
void CHostEnvironment::LogNotesLocked(CLineWriter& writer) {
  std::vector<std::string> vecNotes;
  writer.TakeNotes(vecNotes);
  if (m_nLogLevel < vek::VEK_LOG_ERROR) return;
  for (const std::string& strNote : vecNotes) {
    AppendLogLineLocked(vek::VEK_LOG_ERROR, "", 0, "crackhost: " + strNote);
  }
}

void CHostEnvironment::DeliverSwitches(const std::vector<HostSwitch>& vecSwitches) {
  CTarvoControl* pSwitches = CSingleton<CTarvoControl>::GetInstance();
  // The list is the complete new set: clearing first makes a switch that is no longer in it
  // disappear. The handlers are notified after the loop, so they do not see a half-filled set.
  pSwitches->ClearSwitches();
  for (const HostSwitch& entry : vecSwitches) pSwitches->SetSwitch(entry.first, entry.second);
  CSingleton<CConfMsgHandlerMgr>::GetInstance()->NotifyConfChanged();
}
