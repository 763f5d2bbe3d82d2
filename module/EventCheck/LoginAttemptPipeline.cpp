/*
 * Turns classified sshd lines into raw login events, counts per address and warnings. Submit asks
 * the tracker of the line's host how many attempts the line stands for, then goes to CountFailure
 * or CountSuccess; refusals branch off to PublishRefused. Both counting paths hand the raw event
 * to the reporting singleton first and stop if it is turned down, so counters, feed and campaign
 * checks see accepted attempts alone. CheckPort replaces the shared settings as a whole, while a
 * line being counted keeps the ones it began with. Export and import carry the connection records
 * across a saved state, with the host folded into the address text.
 */
#include "EventCheck/LoginAttemptPipeline.h"

#include <climits>
#include <cstring>
#include <map>

#include "agent/DetectorStats.h"
#include "agent/LoginAttemptFeed.h"
#include "vek/GetTickClock.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/StringUtil.h"
#include "vek/TimeUtil.h"
#include "CrackProtocolSender.h"
#include "EventCheck/Campaign/CampaignWarning.h"

// The counting lines are the login-log source's: log readers know them by
// its name.
#define LOG_LINE(level, ...) \
  vek::CLogMessage::GetInstance()->log(level, kLogSource, __LINE__, __VA_ARGS__)

namespace {

const char kLogSource[] = "EventCheck/SysLoginLog";
const char kSshdConfig[] = "/etc/ssh/sshd_config";
const char kProtocol[] = "SSH";
const char kNotAvailable[] = "N/A";
// How sshd begins the reason of a refusal that is the source's own doing.
const char kPenaltyReason[] = "penalty: ";
// A std::string and not a literal, so that HostOf and the key text choice in CountFailure can hand
// it out by reference without making a temporary.
const std::string kNoText;

// Without a clock instance the time is 0, and the trackers are called with that.
long TickNow() {
  vek::CGetTickClock* pClock = CSingleton<vek::CGetTickClock>::GetInstance();
  return pClock != nullptr ? pClock->GetClock() : 0;
}

// Counts and ports are held as long but reported as int. Where long is wider, a plain cast could
// turn a large count negative: 3000000000 is reported as 2147483647.
int ClampToInt(long nValue) {
  if (nValue > INT_MAX) return INT_MAX;
  if (nValue < INT_MIN) return INT_MIN;
  return static_cast<int>(nValue);
}

// The attempts a counting call stands for: those of a repeated summary, or
// one.
long AttemptsOf(int nRepeatCount) {
  // Zero and negative repeat counts stand for one attempt: 0 gives 1, 5 gives 5.
  long nAttempts = nRepeatCount > 0 ? nRepeatCount : 1;
  if (nAttempts > CLoginAttemptCounter::kMaxAttemptsPerCall) {
    LOG_LINE(vek::VEK_LOG_WARN, "repeat count %d counted as %ld", nRepeatCount,
             CLoginAttemptCounter::kMaxAttemptsPerCall);
  }
  return nAttempts;
}

// The key an address is counted under: the address, and on a host of
// origin the address, a blank and the host (an address holds no blank).
const std::string& CountKey(const std::string& strAddress, const std::string& strHost,
                            std::string& strBuffer) {
  // The result refers either to strAddress or to strBuffer, so the caller must keep both alive and
  // unchanged for as long as it uses the key. Without a host nothing is copied.
  if (strHost.empty()) return strAddress;
  strBuffer.reserve(strAddress.size() + 1 + strHost.size());
  strBuffer.assign(strAddress);
  strBuffer += ' ';
  strBuffer += strHost;
  return strBuffer;
}

}  // namespace

void CLoginAttemptPipeline::Submit(const stLoginLine& line, bool bAddressValid) {
  m_nSubmitted.fetch_add(1, std::memory_order_relaxed);
  if (line.eKind == stLoginLine::kNone) return;
  // Refusals leave before the tracker is asked: they are no attempts and must not touch a
  // connection's record.
  if (line.eKind == stLoginLine::kRefused) {
    PublishRefused(line, bAddressValid);
    return;
  }
  int nAttempts = 0;
  bool bInvalidUser = false;
  std::shared_ptr<const stSshdSettings> pSshd;
  bool bEvicted = false;
  long nSince = 0;
  long nTotal = 0;
  size_t nHeld = 0;
  {
    // The settings and the tracker's verdict are taken under one lock, so the limit the tracker
    // applied is the one in the settings that the rest of this line is counted with. The block
    // ends before anything is logged or sent.
    vek::CMutexLockUtil guard(&m_lockPipeline);
    pSshd = m_pSshd;
    CLoginConnectionTracker& tracker = TrackerFor(HostOf(line));
    nAttempts = tracker.CountAttempts(line, pSshd->nMaxAuthTries, TickNow(), bInvalidUser);
    // The notice is part of the tracker's state and so is taken under the lock; its figures are
    // copied out and logged after it.
    bEvicted = tracker.TakeEvictionNotice(nSince, nTotal, nHeld);
  }
  if (bEvicted) {
    LOG_LINE(vek::VEK_LOG_ERROR,
             "connection records at their bound (%lu held): %ld of the idlest evicted since the "
             "last line, %ld in all",
             static_cast<unsigned long>(nHeld), nSince, nTotal);
  }
  // Tested only now, because CountAttempts has to see the line even when its address is not valid.
  // Zero attempts means the line adds nothing, as with the second line of one attempt.
  if (nAttempts == 0 || !bAddressValid) return;
  const stSshdSettings& sshd = *pSshd;
  switch (line.eKind) {
    // For failure lines nAttempts only decides whether to count at all; the number comes from the
    // line's own repeat count.
    case stLoginLine::kFailed:
      CountFailure(line, line.nRepeatCount, sshd, false);
      break;
    case stLoginLine::kInvalid:
      CountFailure(line, line.nRepeatCount, sshd, true);
      break;
    case stLoginLine::kSuccess:
      CountSuccess(line, sshd);
      break;
    case stLoginLine::kConnection: {
      // A close stands for one attempt; the limit reached for the attempts
      // of the connection not counted yet, logged with their number.
      const int nRepeatCount = line.eEvent == stLoginLine::kClosed ? 0 : nAttempts;
      // With 4 attempts still uncounted when the limit is reached, 4 is passed, logged and
      // counted. A close passes 0, which AttemptsOf turns into 1 and which keeps the summary line
      // out of the log.
      CountFailure(line, nRepeatCount, sshd, bInvalidUser);
      break;
    }
    // Both kinds have returned above. As there is no default label, a compiler that checks enum
    // switches can point out a new kind left unhandled here.
    case stLoginLine::kNone:
    case stLoginLine::kRefused:
      break;
  }
}

void CLoginAttemptPipeline::PublishRefused(const stLoginLine& line, bool bAddressValid) const {
  if (line.eEvent == stLoginLine::kPenaltyDeferred) return;  // nothing refused yet
  // A penalty is the source's own doing; MaxStartups refuses whoever comes
  // while too many connections wait, and a count of drops names nobody.
  const bool bBlames = line.eEvent != stLoginLine::kDropsNotLogged &&
                       line.strReason.compare(0, strlen(kPenaltyReason), kPenaltyReason) == 0;
  // An invalid address matters only when it would be named; a refusal that blames nobody goes on
  // without one.
  if (bBlames && !bAddressValid) return;
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  // True means the stamp is stale: the refusal is then neither logged nor published.
  if (pSender->OnCheckTime(line.eventTime)) return;
  // A summary of drops carries their number in the repeat count; another refusal line is one
  // refusal.
  const long nDrops = line.eEvent == stLoginLine::kDropsNotLogged ? line.nRepeatCount : 1;
  LOG_LINE(vek::VEK_LOG_INFO, "sshd refused %s %ld: %s", bBlames ? line.strAddress.c_str() : "-",
           nDrops, line.strReason.c_str());
  CLoginAttemptFeed* pFeed = GetLoginAttemptFeedInstance();
  if (!pFeed->IsObserved()) return;
  stLoginAttemptEvent event;
  event.eKind = stLoginAttemptEvent::kRefused;
  // Left empty when the source is not to blame, where the log line above shows "-" instead.
  if (bBlames) event.strAddress = line.strAddress;
  event.nAttempts = nDrops;
  event.strLoginType = kNotAvailable;
  event.strPid = line.strPid;
  event.strEventTime = line.eventTime.strText;
  event.tEventTime = line.eventTime.tInstant != kUnknownEventTime
                         ? line.eventTime.tInstant
                         : vek::CTimeUtil::GetCurrentTime();
  event.strReason = line.strReason;
  event.strHost = HostOf(line);
  pFeed->Publish(event);
}

// Returns a reference to the line's own string or to kNoText, so the result must not outlive the
// line. An empty host leads to m_tracker in TrackerFor and to the bare address in CountKey.
const std::string& CLoginAttemptPipeline::HostOf(const stLoginLine& line) const {
  return m_bCampaign.load(std::memory_order_relaxed) ? line.strHost : kNoText;
}

// The reference holds only while the lock does: SetCampaignCheck destroys the host trackers under
// the same lock.
CLoginConnectionTracker& CLoginAttemptPipeline::TrackerFor(const std::string& strHost) {
  if (strHost.empty()) return m_tracker;
  // Looked up before the bound is tested, so a host that already has a tracker keeps it when the
  // map is full. With 256 hosts held, the 257th gets m_tracker and no map entry.
  auto it = m_mapHostTrackers.find(strHost);
  if (it != m_mapHostTrackers.end()) return *it->second;
  // Hosts beyond the bound share this machine's records.
  if (m_mapHostTrackers.size() >= kMaxTrackedHosts) return m_tracker;
  std::unique_ptr<CLoginConnectionTracker>& pTracker = m_mapHostTrackers[strHost];
  pTracker.reset(new CLoginConnectionTracker(kMaxHostConnections));
  return *pTracker;
}

void CLoginAttemptPipeline::SetCampaignCheck(bool bOn) {
  // The flag changes before anything is cleared, so that lines arriving from then on no longer add
  // to what is being dropped. The old value tells a real switch from a repeated call.
  const bool bWas = m_bCampaign.exchange(bOn);
  if (bOn) return;
  // Off: what was kept for the checks goes (also what a saved state brought
  // while they were off), and what was kept per host.
  m_campaign.Clear();
  if (!bWas) return;
  vek::CMutexLockUtil guard(&m_lockPipeline);
  m_mapHostTrackers.clear();
}

void CLoginAttemptPipeline::CheckCampaign(const stLoginLine& line, const std::string& strHost,
                                          long nAttempts, long nWindowCount,
                                          const stSshdSettings& sshd) {
  std::vector<stCampaignWarning> vecWarnings;
  // The warnings are gathered first and sent once the detector has returned. nWindowCount is the
  // address's count after this failure, as m_counter gave it.
  m_campaign.OnFailure({line.strAddress, line.strUser, strHost, nAttempts, nWindowCount,
                        vek::CTimeUtil::GetCurrentTime()},
                       vecWarnings);
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  for (const stCampaignWarning& warning : vecWarnings) {
    LOG_LINE(vek::VEK_LOG_INFO, "%s %s user:%s count:%ld host:%s", warning.strType.c_str(),
             warning.strIp.c_str(), warning.strUser.c_str(), warning.nCount, strHost.c_str());
    // Address, user, type and count are the warning's own; time, port and host come from the
    // failure that set it off.
    pSender->OnLoginEvent(warning.strIp, warning.strUser, warning.strType, line.eventTime.strText,
                          ClampToInt(warning.nCount), ClampToInt(sshd.nPort), false, kNotAvailable,
                          kNotAvailable, strHost);
  }
}

void CLoginAttemptPipeline::CountFailed(const stLoginLine& line, int nRepeatCount) {
  // This entry goes past the connection record, so a line also given to Submit would be counted
  // twice. The temporary shared pointer lives until the call returns, which keeps the settings
  // alive even if CheckPort replaces them meanwhile.
  CountFailure(line, nRepeatCount, *Settings(), false);
}

void CLoginAttemptPipeline::CountInvalid(const stLoginLine& line, int nRepeatCount) {
  CountFailure(line, nRepeatCount, *Settings(), true);
}

void CLoginAttemptPipeline::CountFailure(const stLoginLine& line, int nRepeatCount,
                                         const stSshdSettings& sshd, bool bInvalidUser) {
  // The order matters: the raw event decides whether the attempt is taken, the counter then gives
  // the range of counts passed, and warnings and campaign checks work from that range.
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  const std::string& strHost = HostOf(line);
  // A connection line carries no key of its own.
  const std::string& strKeyText =
      line.eKind == stLoginLine::kConnection ? kNoText : line.strKeyText;
  // Filled by position, so the order must match the struct. The second field, the client port on a
  // success, stays empty here, and the ninth is false where CountSuccess passes true.
  const CCrackProtocolSender::stRawLoginEvent raw{line.strAddress,
                                                  kNoText,
                                                  line.strUser,
                                                  kProtocol,
                                                  line.strLoginType,
                                                  line.eventTime,
                                                  sshd.strPortList,
                                                  static_cast<unsigned int>(sshd.nPort),
                                                  false,
                                                  bInvalidUser,
                                                  nRepeatCount,
                                                  line.strPid,
                                                  kNotAvailable,
                                                  strKeyText,
                                                  strHost};
  // A refused raw event, such as one with a stale stamp, ends here: no count, no feed event, no
  // warning.
  if (!pSender->OnRawLoginEvent(raw)) return;
  // Logs the number as the line gave it, before AttemptsOf. A repeat count of 0 gets no such line,
  // and neither do invalid users.
  if (nRepeatCount != 0 && !bInvalidUser) {
    LOG_LINE(vek::VEK_LOG_INFO, "%s %s name -> %s count:%d", line.strLogPrefix.c_str(),
             line.strAddress.c_str(), line.strUser.c_str(), nRepeatCount);
  }
  const long nAttempts = AttemptsOf(nRepeatCount);
  long nBefore = 0;
  long nAfter = 0;
  std::string strKeyBuffer;
  const std::string& strKey = CountKey(line.strAddress, strHost, strKeyBuffer);
  // The counter is given the time of counting, not the line's own stamp.
  const time_t tNow = vek::CTimeUtil::GetCurrentTime();
  if (bInvalidUser) {
    m_counter.CountInvalid(strKey, line.strUser, nAttempts, tNow, nBefore, nAfter);
  } else {
    m_counter.CountFailed(strKey, line.strUser, nAttempts, tNow, nBefore, nAfter);
  }
  Publish(line, bInvalidUser ? stLoginAttemptEvent::kInvalidUser : stLoginAttemptEvent::kFailed,
          nAttempts);
  // A line that stands for several attempts passes every reporting count
  // on the way, each warned about with its own count.
  long (*const pfnNext)(long) = bInvalidUser ? CLoginAttemptCounter::NextInvalidReportCount
                                             : CLoginAttemptCounter::NextFailedReportCount;
  // Were the reporting counts 3, 6 and 12, a line taking the count from 2 to 9 would warn with 3
  // and 6 and stop at 12. pfnNext has to return more than it is given, or the loop would not end.
  for (long nCount = pfnNext(nBefore);
       nCount != CLoginAttemptCounter::kNoReportCount && nCount <= nAfter;
       nCount = pfnNext(nCount)) {
    if (bInvalidUser) {
      LOG_LINE(vek::VEK_LOG_INFO, "invalid user: %s from ip: %s  count:%d", line.strUser.c_str(),
               line.strAddress.c_str(), ClampToInt(nCount));
    } else {
      LOG_LINE(vek::VEK_LOG_INFO, "%s %s name -> %s count:%d", line.strLogPrefix.c_str(),
               line.strAddress.c_str(), line.strUser.c_str(), ClampToInt(nCount));
    }
    pSender->OnLoginEvent(line.strAddress, line.strUser,
                          bInvalidUser ? "SSHINVALIDCRACK" : "SSHCRACK", line.eventTime.strText,
                          ClampToInt(nCount), ClampToInt(sshd.nPort), false, kNotAvailable,
                          kNotAvailable, strHost);
  }
  // Runs whether or not a reporting count was passed, since the campaign checks judge each counted
  // failure by rules of their own.
  if (m_bCampaign.load(std::memory_order_relaxed)) {
    CheckCampaign(line, strHost, nAttempts, nAfter, sshd);
  }
}

void CLoginAttemptPipeline::CountSuccess(const stLoginLine& line) {
  CountSuccess(line, *Settings());
}

void CLoginAttemptPipeline::CountSuccess(const stLoginLine& line, const stSshdSettings& sshd) {
  CCrackProtocolSender* pSender = CSingleton<CCrackProtocolSender>::GetInstance();
  const std::string& strHost = HostOf(line);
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
                                                  line.strKeyText,
                                                  strHost};
  // As for a failure, nothing below happens for an event that is not taken.
  if (!pSender->OnRawLoginEvent(raw)) return;
  Publish(line, stLoginAttemptEvent::kSuccess, 1);
  if (m_bCampaign.load(std::memory_order_relaxed)) m_campaign.OnSuccess(line.strAddress, strHost);
  const std::string& strTime = line.eventTime.strText;
  const int nPort = ClampToInt(sshd.nPort);
  long nCount = 0;
  // Declared before the key, which may refer to it, and used until the end of the method.
  std::string strKeyBuffer;
  const std::string& strKey = CountKey(line.strAddress, strHost, strKeyBuffer);
  // The key must be built as CountFailure builds it, host included, or the failures before this
  // login would not be found.
  if (m_counter.IsSShCrackLogin(strKey, nCount)) {
    LOG_LINE(vek::VEK_LOG_INFO, "login 0/3/key: %s from ip:%s SSHCRACKOK pid:%s",
             line.strUser.c_str(), line.strAddress.c_str(), line.strPid.c_str());
    // A login after enough failures raises two events: SSHCRACKOK with the number of failures,
    // then SSHLOGIN with a count of 1 and the flag set that an ordinary login leaves false.
    pSender->OnLoginEvent(line.strAddress, line.strUser, "SSHCRACKOK", strTime, ClampToInt(nCount),
                          nPort, false, line.strPid, kNotAvailable, strHost);
    pSender->OnLoginEvent(line.strAddress, line.strUser, "SSHLOGIN", strTime, 1, nPort, true,
                          line.strPid, kNotAvailable, strHost);
    // Returns before ForgetFailed, which is called for ordinary logins only.
    return;
  }
  pSender->OnLoginEvent(line.strAddress, line.strUser, "SSHLOGIN", strTime, 1, nPort, false,
                        line.strPid, kNotAvailable, strHost);
  // With the campaign checks on, the key names the host, so a login on one host leaves the
  // address's failures on another counted.
  m_counter.ForgetFailed(strKey);
}

void CLoginAttemptPipeline::Publish(const stLoginLine& line, int nKind, long nAttempts) const {
  time_t tInstant = 0;
  // Done before the feed is asked for observers, so the host's figures get the instant even when
  // nobody listens.
  if (CSingleton<CCrackProtocolSender>::GetInstance()->GetEventInstant(line.eventTime, tInstant)) {
    GetDetectorStatsInstance()->NoteEventTime(tInstant);
  }
  CLoginAttemptFeed* pFeed = GetLoginAttemptFeedInstance();
  // Spares the string copies below when there is no observer.
  if (!pFeed->IsObserved()) return;
  // One event per thread, reused: its strings keep their memory.
  thread_local stLoginAttemptEvent event;
  // The event keeps its values from one call to the next, so a field set for some attempts only
  // would leak into later ones. PublishRefused, which sets a reason, uses an event of its own.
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
  event.strHost = HostOf(line);
  pFeed->Publish(event);
}

// sshd's configuration

void CLoginAttemptPipeline::CheckPort() {
  // Held throughout, because ReadSshdConfig and the note below compare with what was logged last.
  vek::CMutexLockUtil guard(&m_lockPipeline);
  // Changes are made to a copy; the published settings are const and may be in use by a line on
  // another thread.
  stSshdSettings sshd = *m_pSshd;
  CSshdConfigReader::stSshdConfig config;
  ReadSshdConfig(config);
  sshd.strPort = config.strPort;
  sshd.strPortList = config.strPortList;
  const int nMaxAuthTries = config.nMaxAuthTries;
  sshd.strLogLevel = config.strLogLevel;
  sshd.bConfigRead = config.bRead;
  // Without a configuration nothing is known of sshd's log level.
  const std::string strNote =
      config.bRead ? CSshdConfigReader::LogLevelNote(config.strLogLevel) : std::string();
  // The note is logged when it differs from the last one and is not empty. The empty one is still
  // stored below, so a note that goes away and comes back is logged again.
  if (strNote != m_strLogLevelNote && !strNote.empty()) {
    LOG_LINE(vek::VEK_LOG_ERROR, "%s", strNote.c_str());
  }
  m_strLogLevelNote = strNote;
  // m_pSshd still holds the old settings here, which is what makes the comparison possible.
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
  // Text that is no number leaves nPort at its previous value, 22 if none was read before.
  if (bOk) sshd.nPort = nPort;
  // Lines being counted keep the settings they took.
  m_pSshd = std::make_shared<const stSshdSettings>(std::move(sshd));
}

bool CLoginAttemptPipeline::ReadPorts(std::string& strPort, std::string& strPortList) {
  vek::CMutexLockUtil guard(&m_lockPipeline);
  CSshdConfigReader::stSshdConfig config;
  // Leaves m_pSshd alone but shares m_strPortProblem with CheckPort, so a problem logged by one is
  // not logged again by the other.
  const bool bFound = ReadSshdConfig(config);
  strPort = config.strPort;
  strPortList = config.strPortList;
  return bFound;
}

bool CLoginAttemptPipeline::ReadSshdConfig(CSshdConfigReader::stSshdConfig& config) {
  std::string strProblem;
  bool bFound = CSshdConfigReader::Read(kSshdConfig, config, strProblem);
  // A problem is logged when it first appears or changes, not at each read. Storing an empty one
  // after a good read makes the same problem count as new later.
  if (strProblem != m_strPortProblem && !strProblem.empty()) {
    LOG_LINE(vek::VEK_LOG_WARN, "sshd config %s, port 22 assumed", strProblem.c_str());
  }
  m_strPortProblem = strProblem;
  return bFound;
}

CLoginAttemptPipeline::stSshdSettings CLoginAttemptPipeline::GetSshdSettings() {
  // A copy, so the caller is not affected by later changes.
  return *Settings();
}

std::shared_ptr<const CLoginAttemptPipeline::stSshdSettings> CLoginAttemptPipeline::Settings() {
  // The lock covers only the copying of the pointer; the settings behind it do not change and live
  // as long as someone holds them.
  vek::CMutexLockUtil guard(&m_lockPipeline);
  return m_pSshd;
}

void CLoginAttemptPipeline::CleanRecordCache() {
  // One time for both, so counts and campaign records are aged against the same instant.
  const time_t tNow = vek::CTimeUtil::GetCurrentTime();
  m_counter.CleanRecordCache(tNow);
  m_campaign.CleanRecordCache(tNow);
}

size_t CLoginAttemptPipeline::GetConnectionCount() {
  vek::CMutexLockUtil guard(&m_lockPipeline);
  return ConnectionCountLocked();
}

// For callers that already hold the lock, as GetConnectionCount and ReportTracked do.
size_t CLoginAttemptPipeline::ConnectionCountLocked() {
  size_t nConnections = m_tracker.GetConnectionCount();
  for (const auto& host : m_mapHostTrackers) nConnections += host.second->GetConnectionCount();
  return nConnections;
}

void CLoginAttemptPipeline::ReportTracked() {
  size_t nConnections = 0;
  {
    // Released before the figures are set and before the counter is asked, which takes locks of
    // its own.
    vek::CMutexLockUtil guard(&m_lockPipeline);
    nConnections = ConnectionCountLocked();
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
  // Another host's records name it after the address and a blank.
  for (const auto& host : m_mapHostTrackers) {
    // Export appends, so the records from nFirst on are this host's; earlier ones must not get its
    // name.
    const size_t nFirst = vecConnections.size();
    host.second->Export(nWallMinusTickMs, vecConnections);
    for (size_t i = nFirst; i < vecConnections.size(); ++i) {
      // Address A on host web1 becomes "A web1", which ImportConnections splits again at the first
      // blank.
      vecConnections[i].strAddress += ' ' + host.first;
    }
  }
}

void CLoginAttemptPipeline::ImportConnections(
    const std::vector<CLoginConnectionTracker::stSavedConnection>& vecConnections,
    long long nNowWallMs) {
  // Grouped before the lock is taken. The map is sorted and the empty host comes first, so this
  // machine's records are imported ahead of those of hosts that may have to share its tracker.
  std::map<std::string, std::vector<CLoginConnectionTracker::stSavedConnection>> mapByHost;
  for (const CLoginConnectionTracker::stSavedConnection& saved : vecConnections) {
    const size_t nBlank = saved.strAddress.find(' ');
    // No blank means this machine: the empty host makes TrackerFor return m_tracker.
    const std::string strHost =
        nBlank == std::string::npos ? std::string() : saved.strAddress.substr(nBlank + 1);
    std::vector<CLoginConnectionTracker::stSavedConnection>& vecHost = mapByHost[strHost];
    // Appending keeps the saved order within each host, the most recently active first.
    vecHost.push_back(saved);
    // The saved record is const, so its copy is cut back to the bare address, the form in which
    // the tracker exported it.
    if (nBlank != std::string::npos) vecHost.back().strAddress.resize(nBlank);
  }
  vek::CMutexLockUtil guard(&m_lockPipeline);
  for (const auto& host : mapByHost) {
    TrackerFor(host.first).Import(host.second, TickNow(), nNowWallMs);
  }
}
