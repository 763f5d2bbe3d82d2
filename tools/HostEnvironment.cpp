#include "HostEnvironment.h"

#include <errno.h>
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
#include "vek/TimeUtil.h"
#include "vek/ToolUtil.h"
#include "ProgressLine.h"

namespace {

bool Exists(const std::string& strPath) { return access(strPath.c_str(), F_OK) == 0; }

void AppendDecimal(long nValue, std::string& strOut) {
  char szDigits[24];
  std::to_chars_result result = std::to_chars(szDigits, szDigits + sizeof(szDigits), nValue);
  strOut.append(szDigits, result.ptr);
}

}  // namespace

CHostEnvironment::CHostEnvironment() { m_sinks.Add(&m_output); }

CHostEnvironment::~CHostEnvironment() {
  if (m_bTimerHook) vek::CClockControl::SetTimerRoundHook(nullptr);
  // The sinks write to the files: they go first.
  m_harness.Restore();
  m_output.SetProgressLine(nullptr);
  m_output.Flush();
  vek::CMutexLockUtil guard(&m_lockLog);
  FlushLogLocked();
  if (m_bOwnsLogFile) {
    fclose(m_pLogFile);
  } else if (m_pLogFile != nullptr) {
    fflush(m_pLogFile);
  }
}

sigset_t CHostEnvironment::BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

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
  if (!m_output.Open(options.strOutput, strError)) return false;
  {
    vek::CMutexLockUtil guard(&m_lockLog);
    m_pLogFile = stderr;
    if (!options.strLog.empty() && options.strLog != "-") {
      std::string strWhy;
      m_pLogFile = CHostOutput::OpenAppend(options.strLog, strWhy);
      if (m_pLogFile == nullptr) {
        m_pLogFile = stderr;
        strError = "cannot open log file " + options.strLog + ": " + strWhy;
        return false;
      }
      m_strLogPath = options.strLog;
      m_bOwnsLogFile = true;
    }
  }
  m_harness.SetLogSink(
      [this](int nLevel, const std::string& strFile, int nLine, const std::string& strText) {
        WriteLogLine(nLevel, strFile, nLine, strText);
      },
      options.nLogLevel);

  m_harness.SetRoot(options.strRoot);
  m_harness.SetApplicationDir(options.strAppDir.empty() ? DefaultAppDir() : options.strAppDir);
  // The settings file belongs to this installation, not to the inspected
  // tree: the same --app-dir for run, run --root and replay. Only its conf
  // directory, so that an application directory such as /var cannot take
  // the login logs off the root.
  vek::CFileSystemRoot::SetHostDir(vek::CToolUtil::GetApplicationDirPath() + "/conf");

  m_harness.CreateSingletons();

  m_sinks.Connect(m_harness);
  // What a round of timer callbacks wrote (a parse tick's, and the report
  // thread's since the round before) is written when the round ends: a
  // crash loses at most one tick of lines.
  vek::CClockControl::SetTimerRoundHook([this] { Flush(); });
  m_bTimerHook = true;
  return true;
}

bool CHostEnvironment::ReopenFiles(std::string& strError) {
  strError.clear();
  std::string strWhy;
  bool bOk = m_output.Reopen(strWhy);
  if (!bOk) strError = strWhy;
  vek::CMutexLockUtil guard(&m_lockLog);
  FlushLogLocked();
  if (!m_bOwnsLogFile) return bOk;
  FILE* pNew = CHostOutput::OpenAppend(m_strLogPath, strWhy);
  if (pNew == nullptr) {
    if (!strError.empty()) strError += "; ";
    strError += "cannot reopen log file " + m_strLogPath + ": " + strWhy +
                " (still writing to the old one)";
    return false;
  }
  fclose(m_pLogFile);
  m_pLogFile = pNew;
  return bOk;
}

bool CHostEnvironment::LogIdentity(dev_t& nDevice, ino_t& nInode) {
  vek::CMutexLockUtil guard(&m_lockLog);
  struct stat st;
  if (fstat(fileno(m_pLogFile), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  nDevice = st.st_dev;
  nInode = st.st_ino;
  return true;
}

void CHostEnvironment::SetProgressLine(CProgressLine* pProgress) {
  m_pProgress.store(pProgress);
  m_output.SetProgressLine(pProgress != nullptr && m_output.IsTerminal() ? pProgress : nullptr);
}

void CHostEnvironment::Flush() {
  {
    vek::CMutexLockUtil guard(&m_lockLog);
    FlushLogLocked();
  }
  m_sinks.Flush();
}

void CHostEnvironment::WriteLogLine(int nLevel, const std::string& strFile, int nLine,
                                    const std::string& strText) {
  time_t tNow = vek::CTimeUtil::GetCurrentTime();
  vek::CMutexLockUtil guard(&m_lockLog);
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
  if (!strFile.empty()) {
    m_strLogPending += strFile;
    m_strLogPending += ':';
    AppendDecimal(nLine, m_strLogPending);
    m_strLogPending += ' ';
  }
  m_strLogPending += strText;
  m_strLogPending += '\n';
  CProgressLine* pProgress = m_pProgress.load();
  if (pProgress != nullptr && pProgress->IsActive() && !m_bOwnsLogFile) {
    pProgress->WriteAbove(m_pLogFile, m_strLogPending);
    m_strLogPending.clear();
  } else if (m_strLogPending.size() >= CHostOutput::kFlushBytes) {
    FlushLogLocked();
  }
}

void CHostEnvironment::FlushLogLocked() {
  if (m_strLogPending.empty()) return;
  // Whatever the stream itself holds goes first. A log line that cannot be
  // written is lost; nothing else can be told.
  fflush(m_pLogFile);
  CHostOutput::WriteAll(fileno(m_pLogFile), m_strLogPending);
  m_strLogPending.clear();
}

void CHostEnvironment::DeliverSwitches(const std::vector<HostSwitch>& vecSwitches) {
  CTarvoControl* pSwitches = CSingleton<CTarvoControl>::GetInstance();
  pSwitches->ClearSwitches();
  for (const HostSwitch& entry : vecSwitches) pSwitches->SetSwitch(entry.first, entry.second);
  CSingleton<CConfMsgHandlerMgr>::GetInstance()->NotifyConfChanged();
}
