#include "EventCheck/LoginAttemptPipeline.h"

#include <climits>

#include "agent/DetectorStats.h"
#include "agent/LoginAttemptFeed.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/StringUtil.h"
#include "vek/TimeUtil.h"
#include "CrackProtocolSender.h"

// The counting lines are the login-log source's: log readers know them by
// its name.
#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

namespace {

const char kLogSource[] = "EventCheck/SysLoginLog";
const char kSshdConfig[] = "/etc/ssh/sshd_config";
const char kProtocol[] = "SSH";
const char kNotAvailable[] = "N/A";
const std::string kNoText;

long TickNow() {
  vek::CGetTickClock* pClock = CSingleton<vek::CGetTickClock>::GetInstance();
  return pClock != nullptr ? pClock->GetClock() : 0;
}

int ClampToInt(long nValue) {
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

// The attempts a counting call stands for: those of a repeated summary, or
// one.
long AttemptsOf(int nRepeatCount) {
  long nAttempts = nRepeatCount > 0 ? nRepeatCount : 1;
  if (nAttempts > CLoginAttemptCounter::kMaxAttemptsPerCall) {
    LOG_LINE(vek::VEK_LOG_WARN, "repeat count %d counted as %ld", nRepeatCount,
             CLoginAttemptCounter::kMaxAttemptsPerCall);
  }
  return nAttempts;
}

}  // namespace

void CLoginAttemptPipeline::Submit(const stLoginLine& line, bool bAddressValid) {
  m_nSubmitted.fetch_add(1, std::memory_order_relaxed);
  if (line.eKind == stLoginLine::kNone) return;
  int nAttempts = 0;
  bool bInvalidUser = false;
  std::shared_ptr<const stSshdSettings> pSshd;
  bool bEvicted = false;
  long nSince = 0;
  long nTotal = 0;
  size_t nHeld = 0;
  {
    vek::CMutexLockUtil guard(&m_lockPipeline);
    pSshd = m_pSshd;
    nAttempts = m_tracker.CountAttempts(line, pSshd->nMaxAuthTries, TickNow(), bInvalidUser);
    bEvicted = m_tracker.TakeEvictionNotice(nSince, nTotal, nHeld);
  }
  if (bEvicted) {
    LOG_LINE(vek::VEK_LOG_ERROR,
             "connection records at their bound (%lu held): %ld of the idlest evicted since the "
             "last line, %ld in all",
             static_cast<unsigned long>(nHeld), nSince, nTotal);
  }
  if (nAttempts == 0 || !bAddressValid) return;
  const stSshdSettings& sshd = *pSshd;
  switch (line.eKind) {
    case stLoginLine::kFailed:
      CountFailed(line, line.nRepeatCount, sshd);
      break;
    case stLoginLine::kInvalid:
      CountInvalid(line, line.nRepeatCount, sshd);
      break;
    case stLoginLine::kSuccess:
      CountSuccess(line, sshd);
      break;
    case stLoginLine::kConnection: {
      // A close stands for one attempt; the limit reached for the attempts
      // of the connection not counted yet, logged with their number.
      const int nRepeatCount = line.eEvent == stLoginLine::kClosed ? 0 : nAttempts;
      if (bInvalidUser) {
        CountInvalid(line, nRepeatCount, sshd);
      } else {
        CountFailed(line, nRepeatCount, sshd);
      }
      break;
    }
    case stLoginLine::kNone:
      break;
  }
}

void CLoginAttemptPipeline::CountFailed(const stLoginLine& line, int nRepeatCount) {
  CountFailed(line, nRepeatCount, *Settings());
}

void CLoginAttemptPipeline::CountFailed(const stLoginLine& line, int nRepeatCount,
                                        const stSshdSettings& sshd) {
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  // A connection line carries no key of its own.
  const std::string& strKeyText =
      line.eKind == stLoginLine::kConnection ? kNoText : line.strKeyText;
  const CCrackProtocolSender::stRawLoginEvent raw{line.strAddress,
                                                  kNoText,
                                                  line.strUser,
                                                  kProtocol,
                                                  line.strLoginType,
                                                  line.eventTime,
                                                  sshd.strPortList,
                                                  static_cast<unsigned int>(sshd.nPort),
                                                  false,
                                                  false,
                                                  nRepeatCount,
                                                  line.strPid,
                                                  kNotAvailable,
                                                  strKeyText};
  if (!pSender->OnRawLoginEvent(raw)) return;
  if (nRepeatCount != 0) {
    LOG_LINE(vek::VEK_LOG_INFO, "%s %s name -> %s count:%d", line.strLogPrefix.c_str(),
             line.strAddress.c_str(), line.strUser.c_str(), nRepeatCount);
  }
  const long nAttempts = AttemptsOf(nRepeatCount);
  long nBefore = 0;
  long nAfter = 0;
  m_counter.CountFailed(line.strAddress, line.strUser, nAttempts, vek::CTimeUtil::GetCurrentTime(),
                        nBefore, nAfter);
  Publish(line, stLoginAttemptEvent::kFailed, nAttempts);
  // A line that stands for several attempts passes every reporting count
  // on the way, each warned about with its own count.
  for (long nCount = CLoginAttemptCounter::NextFailedReportCount(nBefore);
       nCount != CLoginAttemptCounter::kNoReportCount && nCount <= nAfter;
       nCount = CLoginAttemptCounter::NextFailedReportCount(nCount)) {
    LOG_LINE(vek::VEK_LOG_INFO, "%s %s name -> %s count:%d", line.strLogPrefix.c_str(),
             line.strAddress.c_str(), line.strUser.c_str(), ClampToInt(nCount));
    pSender->OnLoginEvent(line.strAddress, line.strUser, "SSHCRACK", line.eventTime.strText,
                          ClampToInt(nCount), ClampToInt(sshd.nPort), false, kNotAvailable,
                          kNotAvailable);
  }
}

void CLoginAttemptPipeline::CountInvalid(const stLoginLine& line, int nRepeatCount) {
  CountInvalid(line, nRepeatCount, *Settings());
}

void CLoginAttemptPipeline::CountInvalid(const stLoginLine& line, int nRepeatCount,
                                         const stSshdSettings& sshd) {
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  const std::string& strKeyText =
      line.eKind == stLoginLine::kConnection ? kNoText : line.strKeyText;
  const CCrackProtocolSender::stRawLoginEvent raw{line.strAddress,
                                                  kNoText,
                                                  line.strUser,
                                                  kProtocol,
                                                  line.strLoginType,
                                                  line.eventTime,
                                                  sshd.strPortList,
                                                  static_cast<unsigned int>(sshd.nPort),
                                                  false,
                                                  true,
                                                  nRepeatCount,
                                                  line.strPid,
                                                  kNotAvailable,
                                                  strKeyText};
  if (!pSender->OnRawLoginEvent(raw)) return;
  const long nAttempts = AttemptsOf(nRepeatCount);
  long nBefore = 0;
  long nAfter = 0;
  m_counter.CountInvalid(line.strAddress, line.strUser, nAttempts, vek::CTimeUtil::GetCurrentTime(),
                         nBefore, nAfter);
  Publish(line, stLoginAttemptEvent::kInvalidUser, nAttempts);
  for (long nCount = CLoginAttemptCounter::NextInvalidReportCount(nBefore);
       nCount != CLoginAttemptCounter::kNoReportCount && nCount <= nAfter;
       nCount = CLoginAttemptCounter::NextInvalidReportCount(nCount)) {
    LOG_LINE(vek::VEK_LOG_INFO, "invalid user: %s from ip: %s  count:%d", line.strUser.c_str(),
             line.strAddress.c_str(), ClampToInt(nCount));
    pSender->OnLoginEvent(line.strAddress, line.strUser, "SSHINVALIDCRACK", line.eventTime.strText,
                          ClampToInt(nCount), ClampToInt(sshd.nPort), false, kNotAvailable,
                          kNotAvailable);
  }
}

void CLoginAttemptPipeline::CountSuccess(const stLoginLine& line) {
  CountSuccess(line, *Settings());
}

void CLoginAttemptPipeline::CountSuccess(const stLoginLine& line, const stSshdSettings& sshd) {
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  const CCrackProtocolSender::stRawLoginEvent raw{line.strAddress,
                                                  line.strClientPort,
                                                  line.strUser,
                                                  kProtocol,
                                                  line.strLoginType,
                                                  line.eventTime,
                                                  sshd.strPortList,
                                                  static_cast<unsigned int>(sshd.nPort),
                                                  true,
                                                  false,
                                                  0,
                                                  line.strPid,
                                                  kNotAvailable,
                                                  line.strKeyText};
  if (!pSender->OnRawLoginEvent(raw)) return;
  Publish(line, stLoginAttemptEvent::kSuccess, 1);
  const std::string& strTime = line.eventTime.strText;
  const int nPort = ClampToInt(sshd.nPort);
  long nCount = 0;
  if (m_counter.IsSShCrackLogin(line.strAddress, nCount)) {
    LOG_LINE(vek::VEK_LOG_INFO, "login 0/3/key: %s from ip:%s SSHCRACKOK pid:%s",
             line.strUser.c_str(), line.strAddress.c_str(), line.strPid.c_str());
    pSender->OnLoginEvent(line.strAddress, line.strUser, "SSHCRACKOK", strTime, ClampToInt(nCount),
                          nPort, false, line.strPid, kNotAvailable);
    pSender->OnLoginEvent(line.strAddress, line.strUser, "SSHLOGIN", strTime, 1, nPort, true,
                          line.strPid, kNotAvailable);
    return;
  }
  pSender->OnLoginEvent(line.strAddress, line.strUser, "SSHLOGIN", strTime, 1, nPort, false,
                        line.strPid, kNotAvailable);
  m_counter.ForgetFailed(line.strAddress);
}

void CLoginAttemptPipeline::Publish(const stLoginLine& line, int nKind, long nAttempts) const {
  time_t tInstant = 0;
  if (CSingleton<CCrackProtocolSender>::GetInstance()->GetEventInstant(line.eventTime, tInstant)) {
    GetDetectorStatsInstance()->NoteEventTime(tInstant);
  }
  CLoginAttemptFeed* pFeed = GetLoginAttemptFeedInstance();
  if (!pFeed->IsObserved()) return;
  stLoginAttemptEvent event;
  event.eKind = static_cast<stLoginAttemptEvent::Kind>(nKind);
  event.strAddress = line.strAddress;
  event.strUser = line.strUser;
  event.nAttempts = nAttempts;
  event.strLoginType = line.strLoginType;
  event.strPid = line.strPid;
  event.strEventTime = line.eventTime.strText;
  event.tEventTime = line.eventTime.tInstant != kUnknownEventTime
                         ? line.eventTime.tInstant
                         : vek::CTimeUtil::GetCurrentTime();
  pFeed->Publish(event);
}

// sshd's configuration

void CLoginAttemptPipeline::CheckPort() {
  vek::CMutexLockUtil guard(&m_lockPipeline);
  stSshdSettings sshd = *m_pSshd;
  int nMaxAuthTries = sshd.nMaxAuthTries;
  ReadSshdConfig(sshd.strPort, sshd.strPortList, nMaxAuthTries);
  if (!vek::CStringUtil::stringEqual(sshd.strPortList, m_pSshd->strPortList, false)) {
    LOG_LINE(vek::VEK_LOG_INFO, "get ssh port:%s, port_list:%s", sshd.strPort.c_str(),
             sshd.strPortList.c_str());
  }
  if (nMaxAuthTries != sshd.nMaxAuthTries) {
    LOG_LINE(vek::VEK_LOG_INFO, "sshd max auth tries:%d", nMaxAuthTries);
    sshd.nMaxAuthTries = nMaxAuthTries;
  }
  bool bOk = false;
  long nPort = vek::CStringUtil::StringToInt(sshd.strPort, &bOk, 10);
  if (bOk) sshd.nPort = nPort;
  // Lines being counted keep the settings they took.
  m_pSshd = std::make_shared<const stSshdSettings>(std::move(sshd));
}

bool CLoginAttemptPipeline::ReadPorts(std::string& strPort, std::string& strPortList) {
  vek::CMutexLockUtil guard(&m_lockPipeline);
  int nMaxAuthTries = 0;
  return ReadSshdConfig(strPort, strPortList, nMaxAuthTries);
}

bool CLoginAttemptPipeline::ReadSshdConfig(std::string& strPort, std::string& strPortList,
                                           int& nMaxAuthTries) {
  std::string strProblem;
  bool bFound =
      CSshdConfigReader::ReadPorts(kSshdConfig, strPort, strPortList, nMaxAuthTries, strProblem);
  if (strProblem != m_strPortProblem && !strProblem.empty()) {
    LOG_LINE(vek::VEK_LOG_WARN, "sshd config %s, port 22 assumed", strProblem.c_str());
  }
  m_strPortProblem = strProblem;
  return bFound;
}

CLoginAttemptPipeline::stSshdSettings CLoginAttemptPipeline::GetSshdSettings() {
  return *Settings();
}

std::shared_ptr<const CLoginAttemptPipeline::stSshdSettings> CLoginAttemptPipeline::Settings() {
  vek::CMutexLockUtil guard(&m_lockPipeline);
  return m_pSshd;
}

void CLoginAttemptPipeline::CleanRecordCache() {
  m_counter.CleanRecordCache(vek::CTimeUtil::GetCurrentTime());
}

size_t CLoginAttemptPipeline::GetConnectionCount() {
  vek::CMutexLockUtil guard(&m_lockPipeline);
  return m_tracker.GetConnectionCount();
}

void CLoginAttemptPipeline::ReportTracked() {
  size_t nConnections = 0;
  {
    vek::CMutexLockUtil guard(&m_lockPipeline);
    nConnections = m_tracker.GetConnectionCount();
  }
  CDetectorStats* pStats = GetDetectorStatsInstance();
  pStats->SetTrackedConnections(nConnections);
  pStats->SetTrackedAddresses(m_counter.GetFailedLoginCount() + m_counter.GetInvalidLoginCount());
}

void CLoginAttemptPipeline::ExportConnections(
    long long nWallMinusTickMs,
    std::vector<CLoginConnectionTracker::stSavedConnection>& vecConnections) {
  vek::CMutexLockUtil guard(&m_lockPipeline);
  m_tracker.Export(nWallMinusTickMs, vecConnections);
}

void CLoginAttemptPipeline::ImportConnections(
    const std::vector<CLoginConnectionTracker::stSavedConnection>& vecConnections,
    long long nNowWallMs) {
  vek::CMutexLockUtil guard(&m_lockPipeline);
  m_tracker.Import(vecConnections, TickNow(), nNowWallMs);
}
