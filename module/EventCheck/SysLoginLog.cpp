#include "EventCheck/SysLoginLog.h"

#include <climits>
#include <memory>

#include "agent/MtIntf.h"
#include "vek/DirCom.h"
#include "vek/FileCom.h"
#include "vek/FileInfo.h"
#include "vek/FileUtil.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/ProcessUtil.h"
#include "vek/StringUtil.h"
#include "vek/TimeUtil.h"
#include "EventCheck/LoginFileTailer.h"
#include "EventCheck/SshdConfigReader.h"
#include "EventCheck/SyslogConfReader.h"
#include "CrackProtocolSender.h"

#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

namespace {

const char kLogSource[] = "EventCheck/SysLoginLog";

const char kSyslogConf[] = "/etc/syslog.conf";
const char kRsyslogConf[] = "/etc/rsyslog.conf";
const char kSshdConfig[] = "/etc/ssh/sshd_config";
const char kLogDir[] = "/var/log";
const char kDefaultSecure[] = "/var/log/secure";
const char kDefaultAuthLog[] = "/var/log/auth.log";

const unsigned long kRediscoveryPeriodMs = 3600000;  // one hour
const uint32_t kConfigCheckTicks = 7200;             // 12 minutes of 100 ms ticks
const time_t kRecordLifetime = 21600;                // 6 hours
// A file that was replaced or shrank is read again from its start within
// the same call, at most this many times.
const int kMaxRestartsPerTick = 2;

const char kPrefixRepeat[] = "SSH_CRACK_REPEAT From: ip -> ";
const char kPrefixCrack[] = "SSH_CRACK or SSH_CRACK3 From: ip -> ";
const char kPrefixPam[] = "SSH_CRACK2 From: ip -> ";
const char kPrefixPubkey[] = "SSH_PUBKEY_CRACK From: ip -> ";

// The patterns of the 22 slots, in slot order.
const char* const kSlotPatterns[CSysLoginLog::kSlotCount] = {
    // 0: a dotted-quad IPv4 address as the whole string
    R"(^((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9]))$)",
    // 1: an IPv6 address as the whole string, with an optional zone
    R"(^\s*((([0-9A-Fa-f]{1,4}:){7}([0-9A-Fa-f]{1,4}|:))|(([0-9A-Fa-f]{1,4}:){6}(:[0-9A-Fa-f]{1,4}|((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){5}(((:[0-9A-Fa-f]{1,4}){1,2})|:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){4}(((:[0-9A-Fa-f]{1,4}){1,3})|((:[0-9A-Fa-f]{1,4})?:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){3}(((:[0-9A-Fa-f]{1,4}){1,4})|((:[0-9A-Fa-f]{1,4}){0,2}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){2}(((:[0-9A-Fa-f]{1,4}){1,5})|((:[0-9A-Fa-f]{1,4}){0,3}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(([0-9A-Fa-f]{1,4}:){1}(((:[0-9A-Fa-f]{1,4}){1,6})|((:[0-9A-Fa-f]{1,4}){0,4}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:))|(:(((:[0-9A-Fa-f]{1,4}){1,7})|((:[0-9A-Fa-f]{1,4}){0,5}:((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}))|:)))(%.+)?\s*$)",
    R"(Failed password for invalid user (\S+) from (\S+) port)",                           // 2
    R"(Failed keyboard-interactive/pam for invalid user (\S+) from (\S+) port)",           // 3
    R"(Failed password for (\S+) from (\S+) port)",                                        // 4
    R"(message repeated (\S+) times: \[ Failed password for (\S+) from (\S+) port)",       // 5
    R"(Accepted password for (\S+) from (\S+) port (\S+))",                                // 6
    R"(Accepted publickey for (\S+) from (\S+) port (\S+) ssh2: (\S+) (\S+))",             // 7
    R"(Failed publickey for (\S+) from (\S+) port (\S+) ssh2: (\S+) (\S+))",               // 8
    R"(Failed publickey for invalid user (\S+) from (\S+) port (\S+) ssh2: (\S+) (\S+))",  // 9
    R"(sshd\[(\S+)\]: Failed publickey for)",                                              // 10
    R"(Authentication failure for (\S+) from (\S+))",                                      // 11
    R"(Accepted keyboard-interactive/pam for (\S+) from (\S+) port (\S+))",                // 12
    R"(Failed keyboard-interactive/pam for (\S+) from (\S+) port)",                        // 13
    R"(sshd\[(\S+)\]: Accepted password for)",                                             // 14
    R"(sshd\[(\S+)\]: Accepted keyboard-interactive/pam for)",                             // 15
    R"(sshd\[(\S+)\]: Accepted publickey for)",                                            // 16
    R"(sshd\[(\S+)\]: Failed password for)",                                               // 17
    R"(sshd\[(\S+)\]: Authentication failure for)",                                        // 18
    R"(sshd\[(\S+)\]: Failed keyboard-interactive)",                                       // 19
    R"(sshd\[(\S+)\]: message repeated)",                                                  // 20
    R"(([\S]+[\s]{1,2}[\S]+ [0-9]{2}:[0-9]{2}:[0-9]{2}))",                                 // 21
};
// The order in which the slots are compiled.
const int kCompileOrder[] = {0,  1,  2,  3, 4, 5,  6,  7,  11, 12, 13,
                             14, 16, 15, 8, 9, 10, 17, 18, 19, 20, 21};

// Cleared by the first read of the process, which logs a diagnostic.
bool s_bFirstRead = true;

// A diagnostic of the first read of the process: what the system says of
// the file's size, by status and by seeking.
void LogFirstRead(const std::string& strPath) {
  if (!s_bFirstRead) return;
  s_bFirstRead = false;
  long nStatSize = 0;
  long nEndOffset = 0;
  if (vek::CFileUtil::ProbeFileSize(strPath, nStatSize, nEndOffset)) {
    LOG_LINE(vek::VEK_LOG_INFO, "file %s seek size:%ld, %ld", strPath.c_str(), nStatSize,
             nEndOffset);
  }
}

long TickNow() {
  vek::CGetTickClock* pClock = CSingleton<vek::CGetTickClock>::GetInstance();
  return pClock != nullptr ? pClock->GetClock() : 0;
}

int ClampToInt(long nValue) {
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

bool IsCrackReportCount(long nCount) {
  return nCount == 1 || nCount == 6 || nCount == 12 || nCount == 100 ||
         (nCount > 0 && nCount % 500 == 0);
}

bool IsInvalidReportCount(long nCount) {
  return nCount == 1 || nCount == 6 || nCount == 12 || nCount == 100;
}

}  // namespace

CSysLoginLog::CSysLoginLog() {}

CSysLoginLog::~CSysLoginLog() {}

linked_ptr<CPcreHolder> CSysLoginLog::*const CSysLoginLog::kSlotMembers[kSlotCount] = {
    &CSysLoginLog::m_pRegIpv4,
    &CSysLoginLog::m_pRegIpv6,
    &CSysLoginLog::m_pRegFailedPwdInvalidUser,
    &CSysLoginLog::m_pRegFailedKbdInvalidUser,
    &CSysLoginLog::m_pRegFailedPwd,
    &CSysLoginLog::m_pRegRepeatedFailedPwd,
    &CSysLoginLog::m_pRegAcceptedPwd,
    &CSysLoginLog::m_pRegAcceptedPubkey,
    &CSysLoginLog::m_pRegFailedPubkey,
    &CSysLoginLog::m_pRegFailedPubkeyInvalidUser,
    &CSysLoginLog::m_pRegPidFailedPubkey,
    &CSysLoginLog::m_pRegAuthFailure,
    &CSysLoginLog::m_pRegAcceptedKbd,
    &CSysLoginLog::m_pRegFailedKbd,
    &CSysLoginLog::m_pRegPidAcceptedPwd,
    &CSysLoginLog::m_pRegPidAcceptedKbd,
    &CSysLoginLog::m_pRegPidAcceptedPubkey,
    &CSysLoginLog::m_pRegPidFailedPwd,
    &CSysLoginLog::m_pRegPidAuthFailure,
    &CSysLoginLog::m_pRegPidFailedKbd,
    &CSysLoginLog::m_pRegPidRepeated,
    &CSysLoginLog::m_pRegEventTime,
};

linked_ptr<CPcreHolder>* CSysLoginLog::SlotByNumber(int nSlot) {
  if (nSlot < 0 || nSlot >= kSlotCount) return nullptr;
  return &(this->*kSlotMembers[nSlot]);
}

int CSysLoginLog::SlotNumber(const linked_ptr<CPcreHolder>& pSlot) {
  for (int nSlot = 0; nSlot < kSlotCount; ++nSlot) {
    if (&(this->*kSlotMembers[nSlot]) == &pSlot) return nSlot;
  }
  return -1;
}

std::string CSysLoginLog::GetSlotPattern(int nSlot) const {
  if (nSlot < 0 || nSlot >= kSlotCount) return "";
  return kSlotPatterns[nSlot];
}

// Lifecycle

void CSysLoginLog::SetEnable(bool bEnable) {
  unsigned long nStoppedTimer = 0;
  {
    vek::CMutexLockUtil guard(&m_lockSource);
    m_bEnable = bEnable;
    if (bEnable) {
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

bool CSysLoginLog::InitLocked() {
  CheckPortLocked();
  RunDiscovery();
  CheckConfig(1);
  if (m_nTimerId == 0) {
    m_nTimerId = startTimer(kRediscoveryPeriodMs, vek::CTimerEvent::kRepeatForever);
  }
  bool bResult = InitRegPtrs();
  m_peerMatcher.Init();
  return bResult;
}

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
  if (nId == m_nTimerId && m_nTimerId != 0) RunDiscovery();
}

void CSysLoginLog::RunDiscovery() {
  m_setConfProblems.clear();
  AddSecureConfFile();
  AddSecureConfDir();
  AddSecureDefault();
}

void CSysLoginLog::ParseRecord() {
  std::vector<linked_ptr<CLoginFileMonitorInfo>> vecFiles;
  {
    vek::CMutexLockUtil guard(&m_lockSource);
    ++m_nParseTick;
    if (m_nParseTick % kConfigCheckTicks == 0) {
      CheckConfig(2);
      CheckPortLocked();
      m_nParseTick = 0;
    }
    for (auto& entry : m_mapMonitorFile) vecFiles.push_back(entry.second);
  }
  for (linked_ptr<CLoginFileMonitorInfo>& pInfo : vecFiles) ParseLoginLogFile(pInfo);
}

void CSysLoginLog::CheckConfig(int nOccasion) {
  bool bFileExists = false;
  for (auto& entry : m_mapMonitorFile) {
    if (vek::CFileInfo(entry.first).exists()) {
      bFileExists = true;
      break;
    }
  }
  if (!bFileExists) {
    CMtIntf::AddExceptonInfo("sys_login_config_error", nOccasion, false, true);
    return;
  }
  std::map<long, std::string> mapProcesses = vek::GetProcessUtil()->GetProcessList(1, 0);
  for (auto& process : mapProcesses) {
    if (vek::CStringUtil::stringEndWith(process.second, "syslogd", true) ||
        vek::CStringUtil::stringEndWith(process.second, "rsyslogd", true)) {
      return;
    }
  }
  CMtIntf::AddExceptonInfo("sys_login_config_error", nOccasion, false, true);
}

// Log file discovery

void CSysLoginLog::AddSecureConfFile() {
  AddSecureConfFile(kSyslogConf);
  AddSecureConfFile(kRsyslogConf);
}

void CSysLoginLog::AddSecureConfFile(const std::string& strConfPath) {
  std::string strAction;
  if (ParseLogConfFile(strConfPath, strAction) && !strAction.empty()) {
    LOG_LINE(vek::VEK_LOG_INFO, "log conf file path -> %s", strAction.c_str());
    AddMonitorFile(strAction);
  }
}

bool CSysLoginLog::ParseLogConfFile(const std::string& strConfPath, std::string& strAction) {
  std::vector<std::string> vecProblems;
  bool bFound = CSyslogConfReader::FindAuthprivFile(strConfPath, strAction, vecProblems);
  for (const std::string& strProblem : vecProblems) {
    if (m_setConfProblems.insert(strProblem).second) {
      LOG_LINE(vek::VEK_LOG_WARN, "syslog conf %s", strProblem.c_str());
    }
  }
  return bFound;
}

bool CSysLoginLog::ParseLogConfDir(const std::string& strConfPath, std::string& strDir) {
  std::string strAction;
  if (!ParseLogConfFile(strConfPath, strAction) || strAction.empty()) return false;
  vek::CFileInfo info(strAction);
  if (!info.exists()) return false;
  strDir = info.GetParentDir();
  return true;
}

bool CSysLoginLog::GetLogDir(std::string& strDir) {
  if (ParseLogConfDir(kSyslogConf, strDir)) return true;
  return ParseLogConfDir(kRsyslogConf, strDir);
}

void CSysLoginLog::AddSecureConfDir() {
  std::string strDir;
  if (!GetLogDir(strDir)) return;
  LOG_LINE(vek::VEK_LOG_INFO, "add ascdir logdir -> %s", strDir.c_str());
  vek::CDirCom dir(strDir);
  AddMonitorFile(dir.absoluteFilePath("secure"));
  AddMonitorFile(dir.absoluteFilePath("auth.log"));
}

void CSysLoginLog::AddSecureDefault() {
  if (!vek::CFileInfo::exists(kLogDir)) return;
  LOG_LINE(vek::VEK_LOG_INFO, "add scdef %s", kLogDir);
  AddMonitorFile(kDefaultSecure);
  AddMonitorFile(kDefaultAuthLog);
}

// Log file tailing

void CSysLoginLog::AddMonitorFile(const std::string& strPath) {
  if (m_mapMonitorFile.count(strPath) != 0) return;
  linked_ptr<CLoginFileMonitorInfo> pInfo(new CLoginFileMonitorInfo());
  pInfo->m_strFilePath = strPath;
  pInfo->m_nFilePos = 0;
  // Something that is no regular file (yet) is read from its start once it
  // is one.
  if (CLoginFileTailer::StartAtEnd(*pInfo)) {
    LOG_LINE(vek::VEK_LOG_INFO, "file %s start pos:%s", strPath.c_str(),
             vek::CStringUtil::IntToString(pInfo->m_nFilePos, nullptr, 10).c_str());
  }
  m_mapMonitorFile[strPath] = pInfo;
}

bool CSysLoginLog::GetLine(linked_ptr<CLoginFileMonitorInfo>& pInfo, std::string& strLine) {
  LogFirstRead(pInfo->m_strFilePath);
  CLoginFileTailer tailer(*pInfo, kMaxLineLength);
  return tailer.NextLine(strLine);
}

// SSH ports

void CSysLoginLog::CheckPort() {
  vek::CMutexLockUtil guard(&m_lockSource);
  CheckPortLocked();
}

void CSysLoginLog::CheckPortLocked() {
  std::string strOldList = m_strPortList;
  GetSSHPort(m_strSshPort, m_strPortList);
  if (!vek::CStringUtil::stringEqual(m_strPortList, strOldList, false)) {
    LOG_LINE(vek::VEK_LOG_INFO, "get ssh port:%s, port_list:%s", m_strSshPort.c_str(),
             m_strPortList.c_str());
  }
  bool bOk = false;
  long nPort = vek::CStringUtil::StringToInt(m_strSshPort, &bOk, 10);
  if (bOk) m_nSshPort = nPort;
}

bool CSysLoginLog::GetSSHPort(std::string& strPort, std::string& strPortList) {
  std::string strProblem;
  bool bFound = CSshdConfigReader::ReadPorts(kSshdConfig, strPort, strPortList, strProblem);
  if (strProblem != m_strPortProblem && !strProblem.empty()) {
    LOG_LINE(vek::VEK_LOG_WARN, "sshd config %s, port 22 assumed", strProblem.c_str());
  }
  m_strPortProblem = strProblem;
  return bFound;
}

// Patterns

bool CSysLoginLog::InitRegPtrs() {
  for (int nSlot : kCompileOrder) {
    if (!BuildRegObj(GetSlotPattern(nSlot), *SlotByNumber(nSlot))) {
      vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_ERROR, kLogSource, __LINE__,
                                           "build reg obj fail");
      return false;
    }
  }
  return true;
}

bool CSysLoginLog::BuildRegObj(const std::string& strPattern, linked_ptr<CPcreHolder>& pSlot) {
  if (void* pReg = CPcreHolder::Compile(strPattern)) {
    linked_ptr<CPcreHolder> pHolder(new CPcreHolder());
    pHolder->SetRegObj(pReg);
    pSlot = pHolder;
  }
  return pSlot != nullptr;
}

bool CSysLoginLog::CheckLine(linked_ptr<CPcreHolder>& pSlot, const std::string& strLine,
                             std::vector<std::string>& vecCaptures, std::string& strLoginType) {
  if (!pSlot || pSlot->GetRegObj() == nullptr) return false;
  std::vector<int> vecOffsets(pSlot->GetCaptureCount() + 16, 0);
  int nResult =
      pSlot->Exec(strLine, 0, false, vecOffsets.data(), static_cast<int>(vecOffsets.size()));
  if (nResult <= 0) return false;
  for (int i = 1; i < nResult; ++i) {
    int nStart = vecOffsets[2 * i];
    int nEnd = vecOffsets[2 * i + 1];
    if (nStart < 0 || nEnd < 0 || nEnd < nStart) return false;
    vecCaptures.push_back(strLine.substr(nStart, nEnd - nStart));
  }
  strLoginType = GetLoginType(pSlot);
  return true;
}

std::string CSysLoginLog::GetLoginType(linked_ptr<CPcreHolder>& pSlot) {
  if (!pSlot || pSlot->GetRegObj() == nullptr) return "N/A";
  switch (SlotNumber(pSlot)) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 14:
      return "1";
    case 7:
    case 16:
    case 8:
    case 9:
      return "2";
    case 3:
    case 11:
    case 13:
    case 12:
    case 15:
      return "3";
    default:
      return "N/A";
  }
}

std::string CSysLoginLog::GetEventTimeFromLine(const std::string& strLine) {
  std::vector<std::string> vecCaptures;
  std::string strLoginType;
  if (CheckLine(m_pRegEventTime, strLine, vecCaptures, strLoginType) && vecCaptures.size() == 1) {
    return vecCaptures[0];
  }
  return "";
}

bool CSysLoginLog::IpToIpv4(std::string strAddress, std::string& strResult) {
  if (strAddress.find(':') != std::string::npos) return false;
  if (!m_pRegIpv4 || m_pRegIpv4->GetRegObj() == nullptr) return false;
  int nOffsets[16] = {0};
  if (m_pRegIpv4->Exec(strAddress, 0, false, nOffsets, 16) < 0) return false;
  strResult = strAddress;
  return true;
}

bool CSysLoginLog::IpToIpv6(std::string strAddress, std::string& strResult) {
  if (strAddress.find(':') == std::string::npos) return false;
  if (!m_pRegIpv6 || m_pRegIpv6->GetRegObj() == nullptr) return false;
  // Most matches of this pattern do not fit 16 integers; a result of 0
  // still means a match.
  int nOffsets[16] = {0};
  if (m_pRegIpv6->Exec(strAddress, 0, false, nOffsets, 16) < 0) return false;
  strResult = strAddress;
  return true;
}

// Line dispatch

void CSysLoginLog::ParseLoginLogFile(linked_ptr<CLoginFileMonitorInfo>& pInfo) {
  {
    vek::CMutexLockUtil guard(&m_lockSource);
    if (!m_bEnable) {
      // Lines written while the source is disabled are skipped for good.
      CLoginFileTailer::SkipToEnd(*pInfo);
      return;
    }
    // An idle file costs one status query per tick. The first read of the
    // process, of a file that exists, logs its diagnostic all the same.
    bool bWork = CLoginFileTailer::HasWork(*pInfo);
    if (s_bFirstRead && vek::CFileInfo::exists(pInfo->m_strFilePath)) {
      LogFirstRead(pInfo->m_strFilePath);
    }
    if (!bWork) return;
  }
  // A backlog (a flood of lines, the rest of a rotated file) is worked off
  // beyond the usual step, within a budget of lines and of time per tick.
  const long nStartMs = TickNow();
  std::unique_ptr<CLoginFileTailer> pTailer(new CLoginFileTailer(*pInfo, kMaxLineLength));
  std::string strLine;
  int nRestarts = 0;
  for (int nTaken = 0; nTaken < kMaxLinesPerTick; ++nTaken) {
    if (nTaken >= m_nMaxLinesPerParse && TickNow() - nStartMs >= kDrainMsPerTick) break;
    stLoginLine line;
    {
      vek::CMutexLockUtil guard(&m_lockSource);
      bool bRead = pTailer->NextLine(strLine);
      while (!bRead && pTailer->Restarted() && nRestarts++ < kMaxRestartsPerTick) {
        pTailer.reset(new CLoginFileTailer(*pInfo, kMaxLineLength));
        bRead = pTailer->NextLine(strLine);
      }
      if (!bRead) break;
      ClassifyLine(strLine, line);
    }
    strLine.clear();
    DispatchLine(line);
  }
}

bool CSysLoginLog::ClassifyLine(const std::string& strLine, stLoginLine& line) {
  // The user name is the client's text: sshd's message is looked for only
  // where it can begin, and user and address come from the form that finds
  // sshd's own peer, also for names that no slot takes.
  CLoginPeerMatcher::stMessage message;
  if (!m_peerMatcher.FindMessage(strLine, message)) return false;
  int nSlot = -1;
  std::vector<std::string> vecCaptures;
  switch (m_peerMatcher.Match(strLine, message, nSlot, vecCaptures)) {
    case CLoginPeerMatcher::kAmbiguous:
      return false;
    case CLoginPeerMatcher::kShaped:
      break;
    case CLoginPeerMatcher::kUnshaped: {
      // Without sshd's usual ending (a line cut short, an unusual tail) a
      // slot's own captures stand, but only when no address can hide in
      // the message.
      if (!m_peerMatcher.HasSingleFrom(strLine, message)) return false;
      // The chain of classification slots, in order of testing; the first
      // that matches takes the line.
      static const int kChain[] = {5, 4, 13, 11, 9, 8, 6, 12, 7, 2, 3};
      for (int nCandidate : kChain) {
        std::vector<std::string> vecFound;
        std::string strType = "N/A";
        if (CheckLine(*SlotByNumber(nCandidate), strLine, vecFound, strType)) {
          nSlot = nCandidate;
          vecCaptures.swap(vecFound);
          break;
        }
      }
      if (nSlot < 0) return false;
      break;
    }
  }
  // A slot that did not compile takes no line, in either form.
  if (!*SlotByNumber(nSlot) || (*SlotByNumber(nSlot))->GetRegObj() == nullptr) return false;
  // The process id and the time stamp are taken where sshd and the syslog
  // daemon wrote them, never from the text that follows.
  const std::string strTagged = strLine.substr(0, message.nPhraseEnd);
  const std::string strHeader = strLine.substr(0, message.nStart);
  line.strLoginType = GetLoginType(*SlotByNumber(nSlot));

  const std::vector<std::string>& caps = vecCaptures;
  switch (nSlot) {
    case 5: {  // repeated password failure
      if (caps.size() < 3) return false;
      bool bOk = false;
      long nRepeat = vek::CStringUtil::StringToInt(caps[0], &bOk, 10);
      if (!bOk || nRepeat <= 0) return false;
      line.eKind = stLoginLine::kFailed;
      line.nRepeatCount = ClampToInt(nRepeat);
      line.strUser = caps[1];
      line.strAddress = caps[2];
      line.strLogPrefix = kPrefixRepeat;
      FindPid(strTagged, {&m_pRegPidRepeated}, line.strPid, nullptr);
      break;
    }
    case 4:
    case 13:  // password or keyboard-interactive failure of an existing user
      if (caps.size() < 2) return false;
      line.eKind = stLoginLine::kFailed;
      line.strUser = caps[0];
      line.strAddress = caps[1];
      line.strLogPrefix = kPrefixCrack;
      FindPid(strTagged, {&m_pRegPidFailedPwd, &m_pRegPidFailedKbd}, line.strPid, nullptr);
      break;
    case 11:  // PAM authentication failure
      if (caps.size() < 2) return false;
      line.eKind = stLoginLine::kFailed;
      line.strUser = caps[0];
      line.strAddress = caps[1];
      line.strLogPrefix = kPrefixPam;
      FindPid(strTagged, {&m_pRegPidAuthFailure}, line.strPid, nullptr);
      break;
    case 9:
    case 8:  // public-key failure of an invalid or an existing user
      if (caps.size() < 5) return false;
      line.eKind = nSlot == 9 ? stLoginLine::kInvalid : stLoginLine::kFailed;
      line.strUser = caps[0];
      line.strAddress = caps[1];
      line.strKeyText = caps[3] + " " + caps[4];
      if (nSlot == 8) line.strLogPrefix = kPrefixPubkey;
      FindPid(strTagged, {&m_pRegPidFailedPubkey}, line.strPid, nullptr);
      break;
    case 6:
    case 12:
    case 7:  // accepted login
      if (caps.size() < 2) return false;
      line.eKind = stLoginLine::kSuccess;
      line.strUser = caps[0];
      line.strAddress = caps[1];
      if (caps.size() >= 3) line.strClientPort = caps[2];
      if (line.strLoginType == "2" && caps.size() >= 5) line.strKeyText = caps[3] + " " + caps[4];
      FindPid(strTagged, {&m_pRegPidAcceptedPwd, &m_pRegPidAcceptedKbd, &m_pRegPidAcceptedPubkey},
              line.strPid, &line.strLoginType);
      break;
    case 2:
    case 3:  // password or keyboard-interactive failure of an invalid user
      if (caps.size() < 2) return false;
      line.eKind = stLoginLine::kInvalid;
      line.strUser = caps[0];
      line.strAddress = caps[1];
      FindPid(strTagged, {&m_pRegPidFailedPwd, &m_pRegPidFailedKbd}, line.strPid, nullptr);
      break;
    default:
      return false;
  }
  line.strEventTime = GetEventTimeFromLine(strHeader);
  return true;
}

void CSysLoginLog::FindPid(const std::string& strLine,
                           std::initializer_list<linked_ptr<CPcreHolder>*> slots,
                           std::string& strPid, std::string* pLoginType) {
  for (linked_ptr<CPcreHolder>* pSlot : slots) {
    std::vector<std::string> vecCaptures;
    std::string strType;
    if (CheckLine(*pSlot, strLine, vecCaptures, strType)) {
      if (vecCaptures.size() == 1) strPid = vecCaptures[0];
      if (pLoginType != nullptr) *pLoginType = strType;
      return;
    }
  }
}

void CSysLoginLog::DispatchLine(const stLoginLine& line) {
  switch (line.eKind) {
    case stLoginLine::kFailed:
      OnLoginFailed(line.strAddress, line.strUser, line.strLogPrefix, line.strLoginType,
                    line.strEventTime, line.nRepeatCount, line.strKeyText, line.strPid);
      break;
    case stLoginLine::kInvalid:
      OnLoginInvalid(line.strAddress, line.strUser, line.strLoginType, line.strEventTime,
                     line.strKeyText, line.strPid);
      break;
    case stLoginLine::kSuccess:
      OnLoginSuccess(line.strAddress, line.strClientPort, line.strUser, line.strLoginType,
                     line.strEventTime, line.strPid, line.strKeyText);
      break;
    case stLoginLine::kNone:
      break;
  }
}

// Brute-force counting

bool CSysLoginLog::ValidateAddress(const std::string& strAddress, std::string& strPortList,
                                   long& nSshPort) {
  vek::CMutexLockUtil guard(&m_lockSource);
  std::string strValid;
  if (!IpToIpv4(strAddress, strValid)) {
    strValid.clear();
    if (!IpToIpv6(strAddress, strValid)) return false;
  }
  if (strValid.empty()) return false;
  strPortList = m_strPortList;
  nSshPort = m_nSshPort;
  return true;
}

void CSysLoginLog::OnLoginFailed(const std::string& strAddress, const std::string& strUser,
                                 const std::string& strLogPrefix, const std::string& strLoginType,
                                 const std::string& strEventTime, int nRepeatCount,
                                 const std::string& strKeyText, const std::string& strPid) {
  std::string strPortList;
  long nSshPort = 0;
  if (!ValidateAddress(strAddress, strPortList, nSshPort)) return;
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  pSender->OnRawLoginEvent(strAddress, "", strUser, "SSH", strLoginType, strEventTime, strPortList,
                           static_cast<unsigned int>(nSshPort), false, false, nRepeatCount, strPid,
                           "N/A", strKeyText);
  if (pSender->OnCheckTime(strEventTime)) return;
  if (nRepeatCount != 0) {
    LOG_LINE(vek::VEK_LOG_INFO, "%s %s name -> %s count:%d", strLogPrefix.c_str(),
             strAddress.c_str(), strUser.c_str(), nRepeatCount);
    return;
  }
  long nCount = 0;
  if (IsOnCrackReportCount(strAddress, strUser, nCount)) {
    LOG_LINE(vek::VEK_LOG_INFO, "%s %s name -> %s count:%d", strLogPrefix.c_str(),
             strAddress.c_str(), strUser.c_str(), ClampToInt(nCount));
    pSender->OnLoginEvent(strAddress, strUser, "SSHCRACK", strEventTime, ClampToInt(nCount),
                          ClampToInt(nSshPort), false, "N/A", "N/A");
  }
}

bool CSysLoginLog::IsOnCrackReportCount(const std::string& strAddress, const std::string& strUser,
                                        long& nCount) {
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    time_t tNow = vek::CTimeUtil::GetCurrentTime();
    auto it = m_mapFailedLogin.find(strAddress);
    if (it != m_mapFailedLogin.end()) {
      CLoginEvent& event = *it->second;
      ++event.m_nCount;
      ++event.m_nTotal;
      event.m_strUser = strUser;
      event.m_tLastTime = tNow;
      nCount = event.m_nCount;
    } else {
      linked_ptr<CLoginEvent> pEvent(new CLoginEvent());
      pEvent->m_nCount = 1;
      pEvent->m_nTotal = 1;
      pEvent->m_tLastTime = tNow;
      pEvent->m_strUser = strUser;
      m_mapFailedLogin[strAddress] = pEvent;
      nCount = 1;
    }
  }
  return IsCrackReportCount(nCount);
}

void CSysLoginLog::OnLoginInvalid(const std::string& strAddress, const std::string& strUser,
                                  const std::string& strLoginType, const std::string& strEventTime,
                                  const std::string& strKeyText, const std::string& strPid) {
  std::string strPortList;
  long nSshPort = 0;
  if (!ValidateAddress(strAddress, strPortList, nSshPort)) return;
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  pSender->OnRawLoginEvent(strAddress, "", strUser, "SSH", strLoginType, strEventTime, strPortList,
                           static_cast<unsigned int>(nSshPort), false, true, 0, strPid, "N/A",
                           strKeyText);
  if (pSender->OnCheckTime(strEventTime)) return;
  long nCount = 0;
  {
    vek::CMutexLockUtil guard(&m_lockInvalidLogin);
    auto it = m_mapInvalidLogin.find(strAddress);
    if (it != m_mapInvalidLogin.end()) {
      CLoginEvent& event = *it->second;
      ++event.m_nCount;
      ++event.m_nTotal;
      event.m_strUser = strUser;
      nCount = event.m_nCount;
    } else {
      linked_ptr<CLoginEvent> pEvent(new CLoginEvent());
      pEvent->m_tLastTime = vek::CTimeUtil::GetCurrentTime();
      pEvent->m_nCount = 1;
      pEvent->m_nTotal = 1;
      pEvent->m_strUser = strUser;
      m_mapInvalidLogin[strAddress] = pEvent;
      nCount = 1;
    }
  }
  if (IsInvalidReportCount(nCount)) {
    LOG_LINE(vek::VEK_LOG_INFO, "invalid user: %s from ip: %s  count:%d", strUser.c_str(),
             strAddress.c_str(), ClampToInt(nCount));
    pSender->OnLoginEvent(strAddress, strUser, "SSHINVALIDCRACK", strEventTime, ClampToInt(nCount),
                          ClampToInt(nSshPort), false, "N/A", "N/A");
  }
}

bool CSysLoginLog::IsSShCrackLogin(const std::string& strAddress, long& nCount) {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  auto it = m_mapFailedLogin.find(strAddress);
  if (it == m_mapFailedLogin.end() || it->second->m_nCount <= 6) return false;
  nCount = it->second->m_nCount;
  return true;
}

void CSysLoginLog::OnLoginSuccess(const std::string& strAddress, const std::string& strClientPort,
                                  const std::string& strUser, const std::string& strLoginType,
                                  const std::string& strEventTime, const std::string& strPid,
                                  const std::string& strKeyText) {
  std::string strPortList;
  long nSshPort = 0;
  if (!ValidateAddress(strAddress, strPortList, nSshPort)) return;
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  pSender->OnRawLoginEvent(strAddress, strClientPort, strUser, "SSH", strLoginType, strEventTime,
                           strPortList, static_cast<unsigned int>(nSshPort), true, false, 0, strPid,
                           "N/A", strKeyText);
  if (pSender->OnCheckTime(strEventTime)) return;
  long nCount = 0;
  if (IsSShCrackLogin(strAddress, nCount)) {
    LOG_LINE(vek::VEK_LOG_INFO, "login 0/3/key: %s from ip:%s SSHCRACKOK pid:%s", strUser.c_str(),
             strAddress.c_str(), strPid.c_str());
    pSender->OnLoginEvent(strAddress, strUser, "SSHCRACKOK", strEventTime, ClampToInt(nCount),
                          ClampToInt(nSshPort), false, strPid, "N/A");
    pSender->OnLoginEvent(strAddress, strUser, "SSHLOGIN", strEventTime, 1, ClampToInt(nSshPort),
                          true, strPid, "N/A");
    return;
  }
  pSender->OnLoginEvent(strAddress, strUser, "SSHLOGIN", strEventTime, 1, ClampToInt(nSshPort),
                        false, strPid, "N/A");
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  m_mapFailedLogin.erase(strAddress);
}

void CSysLoginLog::CleanRecordCache() {
  time_t tNow = vek::CTimeUtil::GetCurrentTime();
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    for (auto it = m_mapFailedLogin.begin(); it != m_mapFailedLogin.end();) {
      if (tNow - it->second->m_tLastTime > kRecordLifetime) {
        it = m_mapFailedLogin.erase(it);
      } else {
        ++it;
      }
    }
  }
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  for (auto it = m_mapInvalidLogin.begin(); it != m_mapInvalidLogin.end();) {
    if (tNow - it->second->m_tLastTime > kRecordLifetime) {
      it = m_mapInvalidLogin.erase(it);
    } else {
      ++it;
    }
  }
}

// Inspection

std::map<std::string, long> CSysLoginLog::GetMonitorFilePositions() {
  vek::CMutexLockUtil guard(&m_lockSource);
  std::map<std::string, long> mapPositions;
  for (auto& entry : m_mapMonitorFile) mapPositions[entry.first] = entry.second->m_nFilePos;
  return mapPositions;
}

linked_ptr<CLoginFileMonitorInfo> CSysLoginLog::GetMonitorFile(const std::string& strPath) {
  vek::CMutexLockUtil guard(&m_lockSource);
  auto it = m_mapMonitorFile.find(strPath);
  return it != m_mapMonitorFile.end() ? it->second : linked_ptr<CLoginFileMonitorInfo>();
}

bool CSysLoginLog::IsEnabled() {
  vek::CMutexLockUtil guard(&m_lockSource);
  return m_bEnable;
}

long CSysLoginLog::GetSshPort() {
  vek::CMutexLockUtil guard(&m_lockSource);
  return m_nSshPort;
}

std::string CSysLoginLog::GetSshPortText() {
  vek::CMutexLockUtil guard(&m_lockSource);
  return m_strSshPort;
}

std::string CSysLoginLog::GetPortList() {
  vek::CMutexLockUtil guard(&m_lockSource);
  return m_strPortList;
}

unsigned long CSysLoginLog::GetTimerId() {
  vek::CMutexLockUtil guard(&m_lockSource);
  return m_nTimerId;
}

size_t CSysLoginLog::GetFailedLoginCount() {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  return m_mapFailedLogin.size();
}

size_t CSysLoginLog::GetInvalidLoginCount() {
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  return m_mapInvalidLogin.size();
}
