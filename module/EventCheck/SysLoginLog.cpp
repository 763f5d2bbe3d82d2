/*
 * Follows the system's login log files and hands their lines, classified, to a pipeline that
 * counts login attempts. Discovery fills m_mapMonitorFile from the syslog configuration and the
 * default log directory, at initialisation and again each hour. ParseRecord runs one tick: it
 * checks the sources when due, then reads the files within a shared time budget, or skips their
 * content while the journal is followed. m_lockSource guards the file map, the read positions, the
 * watch and the classifier; it is taken line by line and released before a line is submitted.
 * Saved positions must be set before initialisation, which uses them and drops the rest.
 */
#include "EventCheck/SysLoginLog.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "agent/DetectorStats.h"
#include "agent/MissedLineFeed.h"
#include "agent/LogLineFeed.h"
#include "agent/MtIntf.h"
#include "vek/FileCom.h"
#include "vek/FileInfo.h"
#include "vek/FileUtil.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/StringUtil.h"
#include "vek/TimeUtil.h"
#include "EventCheck/LoginFileTailer.h"
#include "EventCheck/LoginSourceChoice.h"
#include "EventCheck/LoginLogDiscovery.h"
#include "EventCheck/SshdConfigReader.h"
#include "EventCheck/SyslogConfReader.h"
#include "CrackConfig.h"
#include "EventCheck/TickBudget.h"
#include "CrackProtocolSender.h"

// A macro, so that __LINE__ gives the line of the call and not of a helper.
#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

namespace {

const char kLogSource[] = "EventCheck/SysLoginLog";

const unsigned long kRediscoveryPeriodMs = 3600000;  // one hour
// The 12-minute check comes after 7200 parse ticks or, where ticks were
// passed over while the files were quiet, after 12 minutes of the tick
// clock, whichever is first.
const uint32_t kConfigCheckTicks = 7200;
// The two limits meet at ticks 100 ms apart: 7200 ticks of 100 ms are 720000 ms. With slower or
// skipped ticks the clock limit comes first.
const long kConfigCheckMs = 720000;
// A file that was replaced or shrank is read again from its start within
// the same call, at most this many times.
const int kMaxRestartsPerTick = 2;

// Cleared by the first read of the process, which logs a diagnostic.
bool s_bFirstRead = true;

// A diagnostic of the first read of the process: what the system says of
// the file's size, by status and by seeking.
void LogFirstRead(const std::string& strPath) {
  if (!s_bFirstRead) return;
  // Cleared before the probe, so a probe that fails is not repeated for the next file.
  s_bFirstRead = false;
  long nStatSize = 0;
  long nEndOffset = 0;
  if (vek::CFileUtil::ProbeFileSize(strPath, nStatSize, nEndOffset)) {
    LOG_LINE(vek::VEK_LOG_INFO, "file %s seek size:%ld, %ld", strPath.c_str(), nStatSize,
             nEndOffset);
  }
}

long TickNow() { return CTickBudget::Now(); }

}  // namespace

// Owns its pipeline and has no choice object, so the journal is never taken as followed.
// m_pPipeline is set from m_pOwnPipeline, which therefore has to be declared before it in the
// class.
CSysLoginLog::CSysLoginLog()
    : m_pOwnPipeline(new CLoginAttemptPipeline()),
      m_pPipeline(m_pOwnPipeline.get()),
      m_pChoice(nullptr) {}

// Borrows the pipeline, which must outlive this object; m_pOwnPipeline stays empty. pChoice may be
// null, which means files only.
CSysLoginLog::CSysLoginLog(CLoginAttemptPipeline& pipeline, CLoginSourceChoice* pChoice)
    : m_pPipeline(&pipeline), m_pChoice(pChoice) {}

CSysLoginLog::~CSysLoginLog() {}

linked_ptr<CPcreHolder>* CSysLoginLog::SlotByNumber(int nSlot) {
  return m_classifier.SlotByNumber(nSlot);
}

std::string CSysLoginLog::GetSlotPattern(int nSlot) const {
  return CLoginLineClassifier::SlotPattern(nSlot);
}

// Lifecycle

void CSysLoginLog::SetEnable(bool bEnable) {
  unsigned long nStoppedTimer = 0;
  {
    vek::CMutexLockUtil guard(&m_lockSource);
    m_bEnable = bEnable;
    if (bEnable) {
      // Enabling a source that is already enabled repeats discovery and the configuration check,
      // but keeps the running timer. Files already monitored keep their positions.
      InitLocked();
    } else {
      nStoppedTimer = DetachTimer();
    }
  }
  // Killed without the lock: killTimer waits for a running timeEvent, which
  // takes the lock.
  if (nStoppedTimer != 0) killTimer(nStoppedTimer);
}

bool CSysLoginLog::Init() {
  vek::CMutexLockUtil guard(&m_lockSource);
  return InitLocked();
}

// The caller holds m_lockSource. Discovery comes before CheckConfig, which examines the paths
// discovery has found. The result tells only whether the patterns were built; a missing log file
// does not make it false.
bool CSysLoginLog::InitLocked() {
  m_pPipeline->CheckPort();
  RunDiscovery();
  // Discovery has taken the saved states that match a found file. The rest are dropped, so a file
  // that turns up at a later discovery is not resumed from an old position.
  m_mapResume.clear();
  CheckConfig(1);
  // A second call must not start a second timer, since just one id is kept to stop it by.
  if (m_nTimerId == 0) {
    m_nTimerId = startTimer(kRediscoveryPeriodMs, vek::CTimerEvent::kRepeatForever);
  }
  return InitRegPtrs();
}

// Stops the hourly discovery and nothing else: m_bEnable and the monitored files stay as they are.
// The timer is killed outside the lock for the same reason as in SetEnable.
void CSysLoginLog::UnInit() {
  unsigned long nStoppedTimer = 0;
  {
    vek::CMutexLockUtil guard(&m_lockSource);
    nStoppedTimer = DetachTimer();
  }
  if (nStoppedTimer != 0) killTimer(nStoppedTimer);
}

unsigned long CSysLoginLog::DetachTimer() {
  unsigned long nTimerId = m_nTimerId;
  m_nTimerId = 0;  // a timeEvent already on its way now finds no match
  return nTimerId;
}

void CSysLoginLog::timeEvent(unsigned long nId) {
  vek::CMutexLockUtil guard(&m_lockSource);
  // The test against 0 keeps an event with id 0 from matching a timer that was detached.
  if (nId == m_nTimerId && m_nTimerId != 0) RunDiscovery();
}

// The caller holds m_lockSource. The three steps may name the same file; AddMonitorFile ignores a
// path it already has, so the overlap does no harm. Files are added here and none is removed.
void CSysLoginLog::RunDiscovery() {
  // Emptied for each run, so a lasting problem is logged once per discovery and not just once per
  // process.
  m_setConfProblems.clear();
  AddSecureConfFile();
  AddSecureConfDir();
  AddSecureDefault();
}

void CSysLoginLog::ParseRecord() {
  std::vector<linked_ptr<CLoginFileMonitorInfo>> vecFiles;
  bool bJournal = false;
  const long nTickStart = CTickBudget::Now();
  {
    vek::CMutexLockUtil guard(&m_lockSource);
    ++m_nParseTick;
    const long nNow = nTickStart;
    // The first tick starts the clock. Without this the difference would be taken from a time that
    // was never set, and the check could come at once.
    if (!m_bCheckClock) {
      m_bCheckClock = true;
      m_nLastCheckMs = nNow;
    }
    if (m_nParseTick >= kConfigCheckTicks || nNow - m_nLastCheckMs >= kConfigCheckMs) {
      CheckConfig(2);
      m_pPipeline->CheckPort();
      // Both limits start again together, whichever of them was reached.
      m_nParseTick = 0;
      m_nLastCheckMs = nNow;
    }
    // The copied pointers keep the records alive and let the files be read without holding the
    // lock throughout, while the timer may add entries to the map.
    for (auto& entry : m_mapMonitorFile) vecFiles.push_back(entry.second);
    bJournal = m_pChoice != nullptr && m_pChoice->IsJournalFollowed();
    if (bJournal) {
      // The journal source reads sshd's entries: whatever the files get
      // meanwhile is not read, now or later.
      for (const linked_ptr<CLoginFileMonitorInfo>& pInfo : vecFiles) {
        // A quiet file has nothing new to pass over, so it costs no further look.
        if (!SkipQuietFile(*pInfo)) CLoginFileTailer::SkipToEnd(*pInfo);
      }
    }
  }
  if (!bJournal) {
    // One budget, counted from the start of the tick, serves all files; the configuration check
    // above uses up part of it too.
    const CTickBudget budget(nTickStart);
    for (linked_ptr<CLoginFileMonitorInfo>& pInfo : vecFiles) ParseLoginLogFile(pInfo, budget);
  }
  // Runs with the journal followed as well, and after the lock is released.
  m_pPipeline->ReportTracked();
}

// Tells the caller how long it may leave out ticks. False means that the next tick is needed as
// usual; vecFds and nQuietMs are then untouched, because both are written after the last test.
bool CSysLoginLog::GetQuietWait(std::vector<int>& vecFds, long& nQuietMs) {
  vek::CMutexLockUtil guard(&m_lockSource);
  const int nFd = m_watch.Descriptor();
  // With files but no descriptor there is nothing to wake the caller when one changes. With no
  // files at all a plain timed wait is enough.
  if (nFd < 0 && !m_mapMonitorFile.empty()) return false;
  // Quiet no longer than the path watch trusts itself, even with no file to
  // watch: a file that discovery adds is looked at within that time.
  long nQuiet = vek::CPathWatch::kMaxQuietMs;
  CLogLineFeed* pFeed = GetLogLineFeedInstance();
  for (const auto& entry : m_mapMonitorFile) {
    // A fed path bypasses the watch in ParseLoginLogFile, so the watch cannot vouch for it being
    // quiet.
    if (pFeed->IsFed(entry.first)) return false;
    // A file with lines left, or one that cannot be watched, is read at the
    // next tick.
    const long nLeft = m_watch.QuietLeftMs(entry.first);
    if (nLeft <= 0) return false;
    nQuiet = std::min(nQuiet, nLeft);
  }
  if (m_bCheckClock) {
    // The wait must not run past the configuration check. With the last check at 100000 and now at
    // 700000, 100000 + 720000 - 700000 leaves 120000 ms.
    nQuiet = std::min(nQuiet, m_nLastCheckMs + kConfigCheckMs - TickNow());
  }
  if (nQuiet <= 0) return false;
  if (nFd >= 0) vecFds.push_back(nFd);
  nQuietMs = nQuiet;
  return true;
}

// The caller holds m_lockSource. nOccasion is 1 at initialisation and 2 at the periodic check, and
// is passed on with the notice. With a choice object its verdict decides; without one, a single
// readable file is enough.
void CSysLoginLog::CheckConfig(int nOccasion) {
  // The notice means that neither the files nor the journal can be read.
  const stLoginFilesFeed feed = ExamineFiles();
  const bool bReadable =
      m_pChoice != nullptr ? m_pChoice->ChooseSource(feed, m_bEnable) : !feed.vecReadable.empty();
  if (!bReadable) CMtIntf::AddExceptonInfo("sys_login_config_error", nOccasion, false, true);
}

stLoginFilesFeed CSysLoginLog::ExamineFiles() {
  std::vector<std::string> vecPaths;
  vecPaths.reserve(m_mapMonitorFile.size());
  for (const auto& entry : m_mapMonitorFile) vecPaths.push_back(entry.first);
  return ExamineLoginFiles(vecPaths);
}

// Saved state

void CSysLoginLog::ExportFiles(std::vector<stDetectorState::stFile>& vecFiles) {
  vek::CMutexLockUtil guard(&m_lockSource);
  // Starts from the saved states not yet taken up, so an export before initialisation does not
  // lose them. A monitored file then overwrites the entry of its path.
  std::map<std::string, stDetectorState::stFile> mapFiles = m_mapResume;
  for (const auto& entry : m_mapMonitorFile) {
    const CLoginFileMonitorInfo& info = *entry.second;
    stDetectorState::stFile& file = mapFiles[entry.first];
    file.strPath = entry.first;
    file.bIdentity = info.m_bIdentity;
    file.nDevice = info.m_nDevice;
    file.nInode = info.m_nInode;
    file.nOffset = info.m_nFilePos;
    file.strTail = info.m_strTail;
    file.strRotatedPath = info.m_strRotatedPath;
  }
  // Moving out is possible because mapFiles is a local copy; the entries are appended in order of
  // path.
  for (auto& entry : mapFiles) vecFiles.push_back(std::move(entry.second));
}

// Replaces the saved states. They take effect when AddMonitorFile next adds a path, so this has to
// come before Init or SetEnable(true), and a file already monitored is not moved. Of two entries
// with one path the later wins.
void CSysLoginLog::SetResumeFiles(const std::vector<stDetectorState::stFile>& vecFiles) {
  vek::CMutexLockUtil guard(&m_lockSource);
  m_mapResume.clear();
  for (const stDetectorState::stFile& file : vecFiles) m_mapResume[file.strPath] = file;
}

// Log file discovery

void CSysLoginLog::AddSecureConfFile() {
  for (const char* pszConf : kSyslogConfPaths) AddSecureConfFile(pszConf);
}

void CSysLoginLog::AddSecureConfFile(const std::string& strConfPath) {
  std::string strAction;
  // Both tests are needed: a rule may be found and still leave the action empty, which is no path
  // to monitor.
  if (ParseLogConfFile(strConfPath, strAction) && !strAction.empty()) {
    LOG_LINE(vek::VEK_LOG_INFO, "log conf file path -> %s", strAction.c_str());
    AddMonitorFile(strAction);
  }
}

bool CSysLoginLog::ParseLogConfFile(const std::string& strConfPath, std::string& strAction) {
  std::vector<std::string> vecProblems;
  bool bFound = CSyslogConfReader::FindAuthprivFile(strConfPath, strAction, vecProblems);
  LogConfProblems(vecProblems);
  return bFound;
}

bool CSysLoginLog::ParseLogConfDir(const std::string& strConfPath, std::string& strDir) {
  std::vector<std::string> vecProblems;
  bool bFound = FindConfiguredLogDir(strConfPath, strDir, vecProblems);
  LogConfProblems(vecProblems);
  return bFound;
}

// Logs a problem once per discovery. Each discovery reads the same configuration files twice, for
// the log file and then for the directory, and would otherwise repeat its warnings; insert reports
// whether the text is new.
void CSysLoginLog::LogConfProblems(const std::vector<std::string>& vecProblems) {
  for (const std::string& strProblem : vecProblems) {
    if (m_setConfProblems.insert(strProblem).second) {
      LOG_LINE(vek::VEK_LOG_WARN, "syslog conf %s", strProblem.c_str());
    }
  }
}

// The first configuration file that yields a directory wins and the later ones are not read for
// it. AddSecureConfFile, by contrast, goes through them all.
bool CSysLoginLog::GetLogDir(std::string& strDir) {
  for (const char* pszConf : kSyslogConfPaths) {
    if (ParseLogConfDir(pszConf, strDir)) return true;
  }
  return false;
}

void CSysLoginLog::AddSecureConfDir() {
  std::string strDir;
  if (!GetLogDir(strDir)) return;
  LOG_LINE(vek::VEK_LOG_INFO, "add ascdir logdir -> %s", strDir.c_str());
  for (const std::string& strLog : LoginLogsInDir(strDir)) AddMonitorFile(strLog);
}

// Runs even when the configuration has named files already, so the default directory is always
// looked at too.
void CSysLoginLog::AddSecureDefault() {
  std::vector<std::string> vecLogs = DefaultLoginLogs();
  if (vecLogs.empty()) return;
  LOG_LINE(vek::VEK_LOG_INFO, "add scdef %s", kDefaultLogDir);
  for (const std::string& strLog : vecLogs) AddMonitorFile(strLog);
}

// Log file tailing

void CSysLoginLog::AddMonitorFile(const std::string& strPath) {
  // Discovery runs again each hour. Returning here keeps the position of a known file; a new
  // record would lose it.
  if (m_mapMonitorFile.count(strPath) != 0) return;
  linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
  pInfo->m_strFilePath = strPath;
  pInfo->m_nFilePos = 0;
  // A saved state is used once. A path without one is taken up at the end of its file, so lines
  // written before monitoring began are not counted as new attempts.
  auto saved = m_mapResume.find(strPath);
  if (saved != m_mapResume.end()) {
    const stDetectorState::stFile& file = saved->second;
    pInfo->m_bIdentity = file.bIdentity;
    pInfo->m_nDevice = file.nDevice;
    pInfo->m_nInode = file.nInode;
    pInfo->m_nFilePos = file.nOffset;
    pInfo->m_strTail = file.strTail;
    pInfo->m_strRotatedPath = file.strRotatedPath;
    // The fields are copied first, since erasing the entry ends the life of what the reference
    // "file" points to.
    m_mapResume.erase(saved);
    const bool bResumed = CLoginFileTailer::Resume(*pInfo);
    // Taken after Resume, so that the log shows where reading will go on.
    const std::string strPos = vek::CStringUtil::IntToString(pInfo->m_nFilePos, nullptr, 10);
    if (bResumed && !pInfo->m_bIdentity) {
      // Nothing was there to read, and nothing was read.
    } else if (bResumed && pInfo->m_strRotatedPath.empty()) {
      LOG_LINE(vek::VEK_LOG_INFO, "file %s resumed at its saved pos:%s", strPath.c_str(),
               strPos.c_str());
    } else if (bResumed) {
      LOG_LINE(vek::VEK_LOG_INFO, "file %s resumed at its saved pos:%s in %s", strPath.c_str(),
               strPos.c_str(), pInfo->m_strRotatedPath.c_str());
    } else {
      LOG_LINE(vek::VEK_LOG_WARN, "file %s is not the one saved, taken up anew", strPath.c_str());
      // Without an identity no file was found to take up, so there is no start position to log.
      if (pInfo->m_bIdentity) {
        LOG_LINE(vek::VEK_LOG_INFO, "file %s start pos:%s", strPath.c_str(), strPos.c_str());
      }
    }
    // Stored whether or not the resume succeeded; the file is monitored in either case.
    m_mapMonitorFile[strPath] = pInfo;
    return;
  }
  // Something that is no regular file (yet) is read from its start once it
  // is one.
  if (CLoginFileTailer::StartAtEnd(*pInfo)) {
    LOG_LINE(vek::VEK_LOG_INFO, "file %s start pos:%s", strPath.c_str(),
             vek::CStringUtil::IntToString(pInfo->m_nFilePos, nullptr, 10).c_str());
  }
  m_mapMonitorFile[strPath] = pInfo;
}

// The tailer lives for this one call, and what must carry over to the next is kept in the record
// behind pInfo.
bool CSysLoginLog::GetLine(linked_ptr<CLoginFileMonitorInfo>& pInfo, std::string& strLine) {
  LogFirstRead(pInfo->m_strFilePath);
  CLoginFileTailer tailer(*pInfo, kMaxLineLength);
  return tailer.NextLine(strLine);
}

// SSH ports

void CSysLoginLog::CheckPort() { m_pPipeline->CheckPort(); }

bool CSysLoginLog::GetSSHPort(std::string& strPort, std::string& strPortList) {
  return m_pPipeline->ReadPorts(strPort, strPortList);
}

// Patterns

bool CSysLoginLog::InitRegPtrs() {
  // Without a configuration object the classifier keeps the tags it has.
  if (CCrackConfig* pConfig = CSingleton<CCrackConfig>::GetInstance()) {
    m_classifier.SetSshdTags(pConfig->GetSshdTags());
  }
  if (m_classifier.InitRegPtrs([this](int nSlot) { return GetSlotPattern(nSlot); })) return true;
  vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_ERROR, kLogSource, __LINE__,
                                       "build reg obj fail");
  return false;
}

bool CSysLoginLog::BuildRegObj(const std::string& strPattern, linked_ptr<CPcreHolder>& pSlot) {
  return CLoginLineClassifier::BuildRegObj(strPattern, pSlot);
}

bool CSysLoginLog::CheckLine(linked_ptr<CPcreHolder>& pSlot, const std::string& strLine,
                             std::vector<std::string>& vecCaptures, std::string& strLoginType) {
  return m_classifier.CheckLine(pSlot, strLine, vecCaptures, strLoginType);
}

std::string CSysLoginLog::GetLoginType(linked_ptr<CPcreHolder>& pSlot) {
  return m_classifier.GetLoginType(pSlot);
}

std::string CSysLoginLog::GetEventTimeFromLine(const std::string& strLine) {
  return m_classifier.GetEventTimeFromLine(strLine);
}

// The validators take the address by value, as callers have always passed it.
bool CSysLoginLog::IpToIpv4(std::string strAddress,  // NOLINT(performance-unnecessary-value-param)
                            std::string& strResult) {
  return m_classifier.IpToIpv4(strAddress, strResult);
}

bool CSysLoginLog::IpToIpv6(std::string strAddress,  // NOLINT(performance-unnecessary-value-param)
                            std::string& strResult) {
  return m_classifier.IpToIpv6(strAddress, strResult);
}

// Line dispatch

void CSysLoginLog::ParseLoginLogFile(linked_ptr<CLoginFileMonitorInfo>& pInfo) {
  ParseLoginLogFile(pInfo, CTickBudget());
}

void CSysLoginLog::ParseLoginLogFile(linked_ptr<CLoginFileMonitorInfo>& pInfo,
                                     const CTickBudget& budget) {
  CLogLineFeed* pFeed = GetLogLineFeedInstance();
  // Lines of a fed path come from the feed, so the tailer and the watch are left out.
  if (pFeed->IsFed(pInfo->m_strFilePath)) {
    ParseFedLines(*pInfo, *pFeed, budget);
    return;
  }
  {
    vek::CMutexLockUtil guard(&m_lockSource);
    // Comes first, so a file without changes costs no status query. When it does not return, it
    // has armed the watch for the next tick.
    if (SkipQuietFile(*pInfo)) return;
    if (!m_bEnable) {
      // Lines written while the source is disabled are skipped for good.
      CLoginFileTailer::SkipToEnd(*pInfo);
      return;
    }
    // A file that changed costs one status query. The first read of the
    // process, of a file that exists, logs its diagnostic all the same.
    bool bWork = CLoginFileTailer::NeedsRead(*pInfo);
    if (s_bFirstRead && vek::CFileInfo::exists(pInfo->m_strFilePath)) {
      LogFirstRead(pInfo->m_strFilePath);
    }
    if (!bWork) return;
    // Looked at again next time, whatever is reported meanwhile.
    m_watch.Disarm(pInfo->m_strFilePath);
  }
  // A backlog (a flood of lines, the rest of a rotated file) is worked off
  // beyond the usual step, within the tick's time (see CTickBudget).
  std::unique_ptr<CLoginFileTailer> pTailer(new CLoginFileTailer(*pInfo, kMaxLineLength));
  std::string strLine;
  // One line record for the whole call: its strings keep their memory.
  stLoginLine line;
  bool bValid = false;
  int nRestarts = 0;
  long nTaken = 0;
  CMissedLineFeed* pMissed = GetMissedLineFeedInstance();
  std::string strMissed;
  // The budget is asked before each line. What is left when it runs out stays in the file and is
  // read at a later tick.
  for (; budget.Allows(nTaken); ++nTaken) {
    // The record is used again for each line, and fields of the line before must not show up in
    // one that does not set them.
    line.Reset();
    {
      // Locked for one line at a time, so that SetEnable, the timer and an export can come in
      // between lines during a long backlog.
      vek::CMutexLockUtil guard(&m_lockSource);
      bool bRead = pTailer->NextLine(strLine);
      // nRestarts counts over the whole call, not per line. With a limit of 2 the tests 0 < 2 and
      // 1 < 2 each allow a new tailer and 2 < 2 does not, so a file that keeps being replaced
      // cannot hold the loop.
      while (!bRead && pTailer->Restarted() && nRestarts++ < kMaxRestartsPerTick) {
        pTailer.reset(new CLoginFileTailer(*pInfo, kMaxLineLength));
        bRead = pTailer->NextLine(strLine);
      }
      if (!bRead) break;
      // sshd's messages that no form took, when the host looks for them.
      if (!ClassifyLine(strLine, line) && pMissed->IsObserved() &&
          !m_classifier.SshdMessageOf(strLine, strMissed)) {
        // A text left in strMissed is the sign to publish below, so it is emptied when the line is
        // no message of sshd.
        strMissed.clear();
      }
      // Decided here because the classifier is used under the lock; the result is carried out to
      // Submit.
      bValid = IsValidAddress(line.strAddress);
    }
    strLine.clear();
    if (!strMissed.empty()) {
      // Published and submitted without the lock, so that whatever receives the line does not hold
      // up other users of this source.
      pMissed->Publish(strMissed);
      strMissed.clear();
    }
    // Lines that were not classified are submitted as well.
    m_pPipeline->Submit(line, bValid);
  }
  // The read that ends the loop is not counted, because the break skips the increment.
  GetDetectorStatsInstance()->AddLinesRead(CDetectorStats::kFile, nTaken);
}

// The counterpart of the file loop for lines held in memory, with the same lock per line and the
// same reports outside it. There is no restart to handle, and the warnings for NUL bytes and cut
// lines are logged here.
void CSysLoginLog::ParseFedLines(CLoginFileMonitorInfo& info, CLogLineFeed& feed,
                                 const CTickBudget& budget) {
  {
    vek::CMutexLockUtil guard(&m_lockSource);
    if (!m_bEnable) {
      // As with a file, what arrives while the source is disabled is dropped and not kept for
      // later.
      feed.SkipAll();
      return;
    }
    // Shares its flag with LogFirstRead, so the process logs one diagnostic whichever way its
    // first lines come.
    if (s_bFirstRead) {
      // The diagnostic of a first read, for the file the fed lines stand
      // for.
      s_bFirstRead = false;
      const long nFed = static_cast<long>(feed.BytesAppended());
      LOG_LINE(vek::VEK_LOG_INFO, "file %s seek size:%ld, %ld", info.m_strFilePath.c_str(), nFed,
               nFed);
    }
  }
  std::string strLine;
  stLoginLine line;
  CLogLineFeed::stLineInfo lineInfo;
  bool bValid = false;
  CMissedLineFeed* pMissed = GetMissedLineFeedInstance();
  std::string strMissed;
  long nTaken = 0;
  for (; budget.Allows(nTaken); ++nTaken) {
    line.Reset();
    {
      vek::CMutexLockUtil guard(&m_lockSource);
      const bool bRead = feed.NextLine(kMaxLineLength, strLine, lineInfo);
      // What a read of a file holding the fed bytes would log.
      if (lineInfo.nNulSkipped > 0) {
        LOG_LINE(vek::VEK_LOG_WARN, "log file %s: %s NUL bytes at offset %s skipped",
                 info.m_strFilePath.c_str(),
                 vek::CStringUtil::IntToString(lineInfo.nNulSkipped, nullptr, 10).c_str(),
                 vek::CStringUtil::IntToString(lineInfo.nOffset, nullptr, 10).c_str());
      }
      // Ends the loop before lineInfo.bCut is looked at, which has a meaning only for a line that
      // was read.
      if (!bRead) break;
      if (lineInfo.bCut) {
        LOG_LINE(vek::VEK_LOG_WARN, "log file %s: line at offset %s longer than %d bytes, cut",
                 info.m_strFilePath.c_str(),
                 vek::CStringUtil::IntToString(lineInfo.nOffset, nullptr, 10).c_str(),
                 static_cast<int>(kMaxLineLength));
      }
      // sshd's messages that no form took, when the host looks for them.
      if (!ClassifyLine(strLine, line) && pMissed->IsObserved() &&
          !m_classifier.SshdMessageOf(strLine, strMissed)) {
        strMissed.clear();
      }
      bValid = IsValidAddress(line.strAddress);
    }
    if (!strMissed.empty()) {
      pMissed->Publish(strMissed);
      strMissed.clear();
    }
    m_pPipeline->Submit(line, bValid);
  }
  GetDetectorStatsInstance()->AddLinesRead(CDetectorStats::kFile, nTaken);
}

// True when the watch vouches that nothing has changed. Otherwise the watch is armed and the
// caller must look at the file. The caller holds m_lockSource. If ParseLoginLogFile then finds
// work it disarms the watch again, so a file with a backlog is not taken for quiet.
bool CSysLoginLog::SkipQuietFile(CLoginFileMonitorInfo& info) {
  if (m_watch.IsQuiet(info.m_strFilePath)) return true;
  // Armed before the look, so that what changes during it is reported; a
  // file that cannot be watched is looked at every time.
  m_watch.Arm(info.m_strFilePath, info.m_strRotatedPath);
  return false;
}

bool CSysLoginLog::ClassifyLine(const std::string& strLine, stLoginLine& line) {
  return m_classifier.ClassifyLine(strLine, line);
}

// The address is validated, and the lock for it released, before Submit is entered.
void CSysLoginLog::DispatchLine(const stLoginLine& line) {
  m_pPipeline->Submit(line, ValidateAddress(line.strAddress));
}

// Brute-force counting

bool CSysLoginLog::IsValidAddress(const std::string& strAddress) {
  // Tested in place: the validators' copy of the address is not needed.
  return !strAddress.empty() &&
         (m_classifier.IsIpv4(strAddress) || m_classifier.IsIpv6(strAddress));
}

bool CSysLoginLog::ValidateAddress(const std::string& strAddress) {
  vek::CMutexLockUtil guard(&m_lockSource);
  return IsValidAddress(strAddress);
}

// Builds a line record from single values and counts it without going through the classifier. An
// address that is neither IPv4 nor IPv6 is dropped silently. The event time is passed on as text
// alone.
void CSysLoginLog::OnLoginFailed(const std::string& strAddress, const std::string& strUser,
                                 const std::string& strLogPrefix, const std::string& strLoginType,
                                 const std::string& strEventTime, int nRepeatCount,
                                 const std::string& strKeyText, const std::string& strPid) {
  if (!ValidateAddress(strAddress)) return;
  stLoginLine line;
  line.eKind = stLoginLine::kFailed;
  line.strAddress = strAddress;
  line.strUser = strUser;
  line.strLogPrefix = strLogPrefix;
  line.strLoginType = strLoginType;
  line.eventTime.strText = strEventTime;
  line.strKeyText = strKeyText;
  line.strPid = strPid;
  m_pPipeline->CountFailed(line, nRepeatCount);
}

// Not a plain query: each call counts one more failed attempt at the current time. True when the
// new count is exactly the next one to be reported after the count before it, so counts in between
// give false.
bool CSysLoginLog::IsOnCrackReportCount(const std::string& strAddress, const std::string& strUser,
                                        long& nCount) {
  long nBefore = 0;
  m_pPipeline->Counter().CountFailed(strAddress, strUser, 1, vek::CTimeUtil::GetCurrentTime(),
                                     nBefore, nCount);
  return CLoginAttemptCounter::NextFailedReportCount(nBefore) == nCount;
}

// Applies the same address rule as OnLoginFailed, but has no log prefix and no repeat count to
// pass on.
void CSysLoginLog::OnLoginInvalid(const std::string& strAddress, const std::string& strUser,
                                  const std::string& strLoginType, const std::string& strEventTime,
                                  const std::string& strKeyText, const std::string& strPid) {
  if (!ValidateAddress(strAddress)) return;
  stLoginLine line;
  line.eKind = stLoginLine::kInvalid;
  line.strAddress = strAddress;
  line.strUser = strUser;
  line.strLoginType = strLoginType;
  line.eventTime.strText = strEventTime;
  line.strKeyText = strKeyText;
  line.strPid = strPid;
  m_pPipeline->CountInvalid(line, 0);
}

bool CSysLoginLog::IsSShCrackLogin(const std::string& strAddress, long& nCount) {
  return m_pPipeline->Counter().IsSShCrackLogin(strAddress, nCount);
}

// A success is dropped as well when its address is not valid, so the pipeline does not learn of
// it. The client port is carried here in addition to the fields a failure has.
void CSysLoginLog::OnLoginSuccess(const std::string& strAddress, const std::string& strClientPort,
                                  const std::string& strUser, const std::string& strLoginType,
                                  const std::string& strEventTime, const std::string& strPid,
                                  const std::string& strKeyText) {
  if (!ValidateAddress(strAddress)) return;
  stLoginLine line;
  line.eKind = stLoginLine::kSuccess;
  line.strAddress = strAddress;
  line.strClientPort = strClientPort;
  line.strUser = strUser;
  line.strLoginType = strLoginType;
  line.eventTime.strText = strEventTime;
  line.strPid = strPid;
  line.strKeyText = strKeyText;
  m_pPipeline->CountSuccess(line);
}

void CSysLoginLog::CleanRecordCache() { m_pPipeline->CleanRecordCache(); }

// Inspection

std::map<std::string, long> CSysLoginLog::GetMonitorFilePositions() {
  vek::CMutexLockUtil guard(&m_lockSource);
  std::map<std::string, long> mapPositions;
  for (auto& entry : m_mapMonitorFile) mapPositions[entry.first] = entry.second->m_nFilePos;
  return mapPositions;
}

// Hands out the live record and not a copy, so its fields go on changing as the file is read. A
// path that is not monitored gives a null pointer.
linked_ptr<CLoginFileMonitorInfo> CSysLoginLog::GetMonitorFile(const std::string& strPath) {
  vek::CMutexLockUtil guard(&m_lockSource);
  auto it = m_mapMonitorFile.find(strPath);
  return it != m_mapMonitorFile.end() ? it->second : linked_ptr<CLoginFileMonitorInfo>();
}

bool CSysLoginLog::IsEnabled() {
  vek::CMutexLockUtil guard(&m_lockSource);
  return m_bEnable;
}

// Without a choice object the files are the only source and the answer is false.
bool CSysLoginLog::IsReadingJournal() {
  return m_pChoice != nullptr && m_pChoice->IsJournalFollowed();
}

CLoginAttemptPipeline::stSshdSettings CSysLoginLog::GetSshdSettings() {
  return m_pPipeline->GetSshdSettings();
}

// 0 means that no timer is running.
unsigned long CSysLoginLog::GetTimerId() {
  vek::CMutexLockUtil guard(&m_lockSource);
  return m_nTimerId;
}

// The counts below belong to the pipeline. When it was passed in at construction, they can include
// attempts that another source submitted to it.
size_t CSysLoginLog::GetFailedLoginCount() { return m_pPipeline->Counter().GetFailedLoginCount(); }

size_t CSysLoginLog::GetInvalidLoginCount() {
  return m_pPipeline->Counter().GetInvalidLoginCount();
}

size_t CSysLoginLog::GetConnectionCount() { return m_pPipeline->GetConnectionCount(); }
