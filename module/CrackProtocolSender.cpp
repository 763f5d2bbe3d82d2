/*
 * Turns login events into warnings and login records and hands them to the message transmitter.
 * SSHLOGIN warnings not wanted at once and failed attempts are merged by key in two maps, each
 * with its own lock, and are sent when OnReportTimer runs or when a new entry fills the map. Other
 * warnings and successful logins are sent directly. Login records first pass a check that drops
 * stale times, which keeps the last converted stamp for GetEventInstant to read. ExportMerged and
 * ImportMerged hand the merged entries out and take them in again.
 */
#include "CrackProtocolSender.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <cstdlib>

#include "agent/MsgTransmit.h"
#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/StringUtil.h"
#include "vek/TimeUtil.h"
#include "CrackProtocol.h"

namespace {
const char kLogSource[] = "CrackProtocolSender";
// The one warning type that is merged; OnLoginEvent sends any other type directly.
const char kLoginEvent[] = "SSHLOGIN";
// A time stamp equal to this text is treated like an empty one: it is not checked and never counts
// as stale.
const char kNotAvailable[] = "N/A";
// Passed on by the overloads that take no host. Being empty, it adds no host to a merge key.
const std::string kNoHost;
// A stamp further than this from now, either way, is stale.
const long kStaleSeconds = 43200;
// A time-check failure line is written only when the last one is older.
const long kCheckFailLogSeconds = 180;
// Half of a leap year. A stamp without a year is read in the year that puts
// it nearest to now: never further than this.
const long long kHalfYearSeconds = 183LL * 86400;

// `tLater` - `tEarlier` in seconds, without overflow.
long long Seconds(time_t tLater, time_t tEarlier) {
  // Both sides are widened before the subtraction, so the result is signed: negative when `tLater`
  // is in fact the earlier one.
  return static_cast<long long>(tLater) - static_cast<long long>(tEarlier);
}

// A difference of more than 12 hours, either way.
bool IsStale(long long nSeconds) { return nSeconds > kStaleSeconds || nSeconds < -kStaleSeconds; }

// The century rule matters for years such as 1900, which is no leap year, while 2000 and 2024 are.
bool IsLeapYear(int nYear) { return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0; }

// The instant of the month, day and time of day of `tmStamp` in the local
// time of `nYear`, or -1.
time_t LocalInstant(const struct tm& tmStamp, int nYear) {
  // Works on a copy because mktime normalizes the structure it is given, and the caller may
  // convert the same stamp again for a neighbouring year.
  struct tm tmLocal = tmStamp;
  // tm_year counts from 1900, so 2024 is stored as 124.
  tmLocal.tm_year = nYear - 1900;
  // A negative value makes mktime find out itself whether daylight saving time applies on that
  // day. The zero left by memset would claim standard time and put summer stamps an hour off.
  tmLocal.tm_isdst = -1;
  return mktime(&tmLocal);
}

// Thins out the log line of a growing entry: counts 1, 25, 50 and 100 are logged, then 300, 600
// and so on.
bool IsLoginCountLogged(int nCount) {
  return nCount == 1 || nCount == 25 || nCount == 50 || nCount == 100 || nCount % 300 == 0;
}

// Runs with a map's lock held when a drain reports its entries, and without one for events that
// are sent directly.
void Send(const std::string& strType, const std::string& strBody) {
  GetMsgTransmitInstance()->SendMessage(strType, strBody, "", 2, 0);
}
}  // namespace

// While the check is off, both OnCheckTime overloads return false, so no login record is dropped
// for its age.
void CCrackProtocolSender::SetCheckTimeEnable(bool bEnable) { m_bCheckTime = bEnable; }

// Bears on the reports only: the merge keys take any non-empty host without looking at this flag,
// so entries of different hosts stay apart either way.
void CCrackProtocolSender::SetHostField(bool bEnable) { m_bHostField = bEnable; }

// Shared by both failure lines of OnCheckTime, so one kind silences the other. After a line at
// second 1000 the next is allowed at 1181, not at 1180. If the clock is set back, lines stay off
// until it has passed the old time again.
bool CCrackProtocolSender::AllowCheckFailLog(time_t tNow) {
  if (m_tLastCheckFail + kCheckFailLogSeconds >= tNow) return false;
  m_tLastCheckFail = tNow;
  return true;
}

// True means stale. False also covers a stamp that could not be judged (check off, no stamp, text
// that does not parse, failed conversion), so such events are kept rather than lost.
bool CCrackProtocolSender::OnCheckTime(const std::string& strTime) {
  if (!m_bCheckTime || strTime.empty() || strTime == kNotAvailable) return false;
  time_t tNow = vek::CTimeUtil::GetCurrentTime();
  // The year is worked out again only when the second has changed; a burst of lines within one
  // second shares the result.
  if (tNow != m_tCachedNow) {
    vek::CTimeUtil today(tNow);
    m_nCachedYear = today.GetYear();
    m_tCachedNow = tNow;
  }
  // Syslog stamps carry no year. The stamp's year is the one that puts it
  // nearest to now: a line of Dec 31 read on Jan 1 is of the year before, a
  // line of Jan 1 read on Dec 31 (a clock a little ahead) of the year after.
  // The text converted is the stamp with this year added; the instant cached
  // for it may lie in the year before or after, and holds while it is within
  // half a year of now.
  char szStamp[64];
  memset(szStamp, 0, sizeof(szStamp));
  snprintf(szStamp, sizeof(szStamp), "%s %d", strTime.c_str(), m_nCachedYear);
  // Log lines often repeat the same stamp, and a hit saves strptime and mktime. Only the instant
  // is cached, not the verdict: the age is measured against the current time on each call. As the
  // text includes the year, a new year makes the comparison fail and the stamp is converted
  // afresh.
  if (m_tCachedStamp != -1 && m_strCachedStamp == szStamp &&
      std::llabs(Seconds(tNow, m_tCachedStamp)) <= kHalfYearSeconds) {
    return IsStale(Seconds(tNow, m_tCachedStamp));
  }

  struct tm tmStamp;
  // strptime sets only the fields its format names, so the others must start from a known value.
  memset(&tmStamp, 0, sizeof(tmStamp));
  // The year added above is what %Y reads: "Jan  5 03:04:05" becomes "Jan  5 03:04:05 2025". A
  // blank in the format matches several in the text, which covers the padding before a one-digit
  // day. Month names are read in the current locale.
  if (strptime(szStamp, "%b %d %H:%M:%S %Y", &tmStamp) == nullptr) {
    // Saved before the logging calls, which may change errno.
    int nErrno = errno;
    if (AllowCheckFailLog(tNow)) {
      vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_INFO, kLogSource, __LINE__,
                                           "switch time fail on check login:%s, %d", szStamp,
                                           nErrno);
    }
    return false;
  }
  // The 29th of February is of this year or, outside leap years, months
  // away; any other day is also in the neighbouring years.
  const bool bLeapDay = tmStamp.tm_mon == 1 && tmStamp.tm_mday == 29;
  // Must come before the conversion: mktime would turn February 29 of a common year into March 1,
  // and on that day the stamp would pass as fresh. Nothing is cached on this path.
  if (bLeapDay && !IsLeapYear(m_nCachedYear)) return true;
  time_t tStamp = LocalInstant(tmStamp, m_nCachedYear);
  // Leaving here also keeps -1 out of the cache, where it means that no stamp is held.
  if (tStamp == -1) {
    int nErrno = errno;
    if (AllowCheckFailLog(tNow)) {
      vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_INFO, kLogSource, __LINE__,
                                           "mk time fail on check login:%s, %d", szStamp, nErrno);
    }
    return false;
  }
  // Example: at Jan 1 2025 00:00:10 the stamp "Dec 31 23:59:50" is first read as Dec 31 2025,
  // almost a year ahead. That is beyond 183 days and later than now, so 2024 is tried, which puts
  // it 20 seconds back, and the line counts as fresh.
  if (!bLeapDay && std::llabs(Seconds(tNow, tStamp)) > kHalfYearSeconds) {
    // The same day in the year on the side of now is nearer.
    time_t tOther = LocalInstant(tmStamp, m_nCachedYear + (tStamp < tNow ? 1 : -1));
    // The other year is taken only if it converts and really is nearer; otherwise the first
    // reading stands.
    if (tOther != -1 && std::llabs(Seconds(tNow, tOther)) < std::llabs(Seconds(tNow, tStamp))) {
      tStamp = tOther;
    }
  }
  m_strCachedStamp = szStamp;
  m_tCachedStamp = tStamp;
  return IsStale(Seconds(tNow, tStamp));
}

// Gives the instant of an event without converting anything: either the event carries it, or its
// text is the stamp that OnCheckTime converted last, so that call has to come first. The size test
// guards the index after it, and the blank test stops a shortened stamp from matching as a mere
// prefix. On false `tInstant` is left as it was.
bool CCrackProtocolSender::GetEventInstant(const stEventTime& time, time_t& tInstant) const {
  if (time.tInstant != kUnknownEventTime) {
    tInstant = time.tInstant;
    return true;
  }
  // The cached text is the stamp, a blank and the year.
  if (m_tCachedStamp == -1 || time.strText.empty() ||
      m_strCachedStamp.compare(0, time.strText.size(), time.strText) != 0 ||
      m_strCachedStamp.size() <= time.strText.size() ||
      m_strCachedStamp[time.strText.size()] != ' ') {
    return false;
  }
  tInstant = m_tCachedStamp;
  return true;
}

// An event that carries its own instant needs no parsing and leaves the stamp cache alone; only
// one without goes by its text. Exactly 43200 seconds of difference still passes, 43201 is stale.
bool CCrackProtocolSender::OnCheckTime(const stEventTime& time) {
  if (time.tInstant == kUnknownEventTime) return OnCheckTime(time.strText);
  if (!m_bCheckTime) return false;
  long long nDiff = static_cast<long long>(vek::CTimeUtil::GetCurrentTime()) -
                    static_cast<long long>(time.tInstant);
  return nDiff > kStaleSeconds || nDiff < -kStaleSeconds;
}

void CCrackProtocolSender::OnLoginEvent(const std::string& strIp, const std::string& strUser,
                                        const std::string& strWarnType, const std::string& strTime,
                                        int nCount, int nPort, bool bAtOnce,
                                        const std::string& strPid, const std::string& strExtra) {
  OnLoginEvent(strIp, strUser, strWarnType, strTime, nCount, nPort, bAtOnce, strPid, strExtra,
               kNoHost);
}

// Makes no time check of its own, unlike OnRawLoginEvent. On the merging route each call adds one
// to its entry, and `nCount` is used only when the warning is sent directly.
void CCrackProtocolSender::OnLoginEvent(const std::string& strIp, const std::string& strUser,
                                        const std::string& strWarnType, const std::string& strTime,
                                        int nCount, int nPort, bool bAtOnce,
                                        const std::string& strPid, const std::string& strExtra,
                                        const std::string& strHost) {
  if (!bAtOnce && strWarnType == kLoginEvent) {
    int nMerged =
        InsertLogin(strIp, strUser, strWarnType, strTime, nPort, strPid, strExtra, strHost);
    if (IsLoginCountLogged(nMerged)) {
      vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_INFO, kLogSource, __LINE__,
                                           "login %s  from ip:%s count:%d pid:%s", strUser.c_str(),
                                           strIp.c_str(), nMerged, strPid.c_str());
    }
    return;
  }
  ReportLogin(strIp, strUser, strWarnType, strTime, nCount, nPort, strPid, strExtra,
              HostField(strHost));
  vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_INFO, kLogSource, __LINE__,
                                       "on login:%s %s %d %s %s", strIp.c_str(), strUser.c_str(),
                                       nCount, strWarnType.c_str(), strPid.c_str());
}

// Builds an event without a host. The result of the other overload is dropped, so the caller is
// not told when a stale event is discarded.
void CCrackProtocolSender::OnRawLoginEvent(
    const std::string& strIp, const std::string& strPort, const std::string& strUser,
    const std::string& strProtocol, const std::string& strLoginType, const std::string& strTime,
    const std::string& strPortList, unsigned int nSshPort, bool bSuccess, bool bInvalidUser,
    int nCount, const std::string& strPid, const std::string& strSrcPort,
    const std::string& strFingerprint) {
  const stEventTime time(strTime);
  // The values are matched to the fields by position, and many neighbours are strings: two swapped
  // ones would still compile.
  OnRawLoginEvent(stRawLoginEvent{strIp, strPort, strUser, strProtocol, strLoginType, time,
                                  strPortList, nSshPort, bSuccess, bInvalidUser, nCount, strPid,
                                  strSrcPort, strFingerprint, kNoHost});
}

// Returns false only for a stale event, which is then neither sent nor merged; true means it was
// sent or now sits in the map.
bool CCrackProtocolSender::OnRawLoginEvent(const stRawLoginEvent& event) {
  if (OnCheckTime(event.time)) {
    vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_WARN, kLogSource, __LINE__,
                                         "check login event time expired:%s",
                                         event.time.strText.c_str());
    return false;
  }
  // An event without a count stands for one attempt, so a report never shows zero attempts for it.
  int nAttempts = event.nCount == 0 ? 1 : event.nCount;
  int nPortNumber = static_cast<int>(event.nSshPort);
  // A success is reported without waiting for the timer and never joins the failed attempts in the
  // map.
  if (event.bSuccess) {
    ReportRawLogin(event.strIp, event.strPort, event.strUser, event.strProtocol, event.strLoginType,
                   event.time.strText, event.strPortList, nAttempts, nPortNumber, event.bSuccess,
                   event.bInvalidUser, event.strPid, event.strSrcPort, event.strFingerprint,
                   HostField(event.strHost));
    return true;
  }
  // Filled under the lock but used after it is released, so the extra log line is written without
  // holding up other events.
  long nEarly = 0;
  bool bLogEarly = false;
  {
    // The lock covers the reused key as well as the map, so the key must be built inside it.
    vek::CMutexLockUtil guard(&m_lockRawLogin);
    // Looked up with a key whose memory is kept, and merged into an entry
    // whose memory is reused: a merged attempt allocates nothing.
    CLoginKey::MakeRawLoginKey(event.strIp, event.strPort, event.strUser, event.strProtocol,
                               event.strLoginType, nPortNumber, event.bSuccess,
                               event.strFingerprint, m_rawKey);
    // Added only when there is a host, so a key without one has fewer fields. ImportMerged accepts
    // both lengths.
    if (!event.strHost.empty()) m_rawKey.AddHost(event.strHost, CLoginKey::kRawHost);
    stLoginInfo* pInfo = m_mapRawLogin.Find(m_rawKey);
    if (pInfo != nullptr) {
      // Only the count changes: process id, time, source port and port list stay those of the
      // first attempt of the group. No entry is added, so the memory bound need not be looked at.
      pInfo->AddCount(nAttempts);
      return true;
    }
    m_mapRawLogin.Add(m_rawKey, [&](stLoginInfo& info) {
      info.m_nCount = nAttempts;
      info.m_strPid = event.strPid;
      info.m_strTime = event.time.strText;
      info.m_strSrcPort = event.strSrcPort;
      info.m_strPortList = event.strPortList;
      // Kept in the entry although the key was built from it too, because DrainRawLogins reads the
      // fingerprint from here.
      info.m_strFingerprint = event.strFingerprint;
      info.m_bSuccess = event.bSuccess;
      info.m_bInvalidUser = event.bInvalidUser;
    });
    // Comes after the new entry is in place, so the attempt that fills the map is sent along with
    // the rest.
    bLogEarly = DrainFullRawLogins(nEarly);
  }
  if (bLogEarly) LogEarlyReport("failed attempts", nEarly);
  return true;
}

// Returns the count of the entry after this login, which decides whether the caller logs it. The
// entry keeps the time of its first login but takes the process id of the latest. A new entry
// yields 1 even if it is sent straight away because the map is full.
int CCrackProtocolSender::InsertLogin(const std::string& strIp, const std::string& strUser,
                                      const std::string& strWarnType, const std::string& strTime,
                                      int nPort, const std::string& strPid,
                                      const std::string& strExtra, const std::string& strHost) {
  int nCount = 1;
  long nEarly = 0;
  bool bLogEarly = false;
  {
    vek::CMutexLockUtil guard(&m_lockLogin);
    CLoginKey::MakeLoginKey(strIp, strUser, strWarnType, nPort, m_loginKey);
    if (!strHost.empty()) m_loginKey.AddHost(strHost, CLoginKey::kLoginHost);
    stLoginInfo* pInfo = m_mapLogin.Find(m_loginKey);
    if (pInfo != nullptr) {
      pInfo->AddCount(1);
      pInfo->m_strPid = strPid;
      return pInfo->m_nCount;
    }
    m_mapLogin.Add(m_loginKey, [&](stLoginInfo& info) {
      info.m_nCount = 1;
      info.m_strPid = strPid;
      info.m_strTime = strTime;
    });
    bLogEarly = DrainFullLogins(nEarly);
  }
  if (bLogEarly) LogEarlyReport("logins", nEarly);
  return nCount;
}

// The first lock is released before the second is taken, so the two are never held together. Each
// map is reported and emptied under one hold of its lock: a login arriving meanwhile waits and is
// counted in the next period.
void CCrackProtocolSender::OnReportTimer() {
  {
    vek::CMutexLockUtil guard(&m_lockLogin);
    DrainLogins();
  }
  vek::CMutexLockUtil guard(&m_lockRawLogin);
  DrainRawLogins();
}

// The caller must hold m_lockLogin from before the walk until after the clearing; a login merged
// in between would be wiped unreported.
void CCrackProtocolSender::DrainLogins() {
  // The fields of each key in turn, into strings that keep their memory.
  std::string strIp;
  std::string strUser;
  std::string strWarnType;
  std::string strPort;
  std::string strHost;
  m_mapLogin.Walk([&](const CLoginKey& key, const stLoginInfo& info) {
    key.GetField(CLoginKey::kLoginIp, strIp);
    key.GetField(CLoginKey::kLoginUser, strUser);
    key.GetField(CLoginKey::kLoginWarnType, strWarnType);
    key.GetField(CLoginKey::kLoginPort, strPort);
    key.GetField(CLoginKey::kLoginHost, strHost);
    // The key holds the port as text, so "22" is turned back into 22 for the report.
    ReportLogin(strIp, strUser, strWarnType, info.m_strTime, info.m_nCount,
                static_cast<int>(vek::CStringUtil::StringToInt(strPort, nullptr, 10)),
                info.m_strPid, kNotAvailable, HostField(strHost));
  });
  // Without this the same entries would be reported again, with their old counts, at the next
  // drain.
  m_mapLogin.Clear();
}

// The caller must hold m_lockRawLogin throughout. What tells the groups apart is read back from
// the key; the rest, with the fingerprint, comes from the entry.
void CCrackProtocolSender::DrainRawLogins() {
  std::string strIp;
  std::string strPort;
  std::string strUser;
  std::string strProtocol;
  std::string strLoginType;
  std::string strSshPort;
  std::string strHost;
  m_mapRawLogin.Walk([&](const CLoginKey& key, const stLoginInfo& info) {
    key.GetField(CLoginKey::kRawHost, strHost);
    key.GetField(CLoginKey::kRawIp, strIp);
    key.GetField(CLoginKey::kRawPort, strPort);
    key.GetField(CLoginKey::kRawUser, strUser);
    key.GetField(CLoginKey::kRawProtocol, strProtocol);
    key.GetField(CLoginKey::kRawLoginType, strLoginType);
    key.GetField(CLoginKey::kRawSshPort, strSshPort);
    ReportRawLogin(strIp, strPort, strUser, strProtocol, strLoginType, info.m_strTime,
                   info.m_strPortList, info.m_nCount,
                   static_cast<int>(vek::CStringUtil::StringToInt(strSshPort, nullptr, 10)),
                   info.m_bSuccess, info.m_bInvalidUser, info.m_strPid, info.m_strSrcPort,
                   info.m_strFingerprint, HostField(strHost));
  });
  m_mapRawLogin.Clear();
}

// To be called with m_lockLogin held. The result says whether a log line is due, not whether the
// map was drained: false may also mean that it was drained and the line is held back. `nEarly` is
// meant for that line.
bool CCrackProtocolSender::DrainFullLogins(long& nEarly) {
  if (!m_mapLogin.IsFull()) return false;
  DrainLogins();
  long nTotal = 0;
  return m_earlyLogins.Note(1, static_cast<long>(vek::CTimeUtil::GetCurrentTime()), nEarly, nTotal);
}

// The counterpart for failed attempts, to be called with m_lockRawLogin held. It has a counter of
// its own, so the two maps do not suppress each other's lines.
bool CCrackProtocolSender::DrainFullRawLogins(long& nEarly) {
  if (!m_mapRawLogin.IsFull()) return false;
  DrainRawLogins();
  long nTotal = 0;
  return m_earlyRawLogins.Note(1, static_cast<long>(vek::CTimeUtil::GetCurrentTime()), nEarly,
                               nTotal);
}

// Its callers have released the map's lock by the time they get here.
void CCrackProtocolSender::LogEarlyReport(const char* pszMap, long nEarly) {
  vek::CLogMessage::GetInstance()->log(
      vek::VEK_LOG_WARN, kLogSource, __LINE__,
      "merged %s reached their memory bound: sent before the report period ended, %ld times "
      "since the last line",
      pszMap, nEarly);
}

// The bound holds for each map by itself, so together they may use twice as much. Nothing is sent
// here: whether a map is full is next asked after a new entry has been added.
void CCrackProtocolSender::SetMergeBound(size_t nMaxBytes) {
  {
    vek::CMutexLockUtil guard(&m_lockLogin);
    m_mapLogin.SetMaxBytes(nMaxBytes);
  }
  vek::CMutexLockUtil guard(&m_lockRawLogin);
  m_mapRawLogin.SetMaxBytes(nMaxBytes);
}

// `fn` runs with m_lockLogin held, so logins to be merged wait until the walk ends. Keep it short,
// and copy whatever is needed afterwards. The map is not cleared.
void CCrackProtocolSender::ForEachLogin(const EntryVisitor& fn) {
  vek::CMutexLockUtil guard(&m_lockLogin);
  m_mapLogin.Walk(fn);
}

void CCrackProtocolSender::ForEachRawLogin(const EntryVisitor& fn) {
  vek::CMutexLockUtil guard(&m_lockRawLogin);
  m_mapRawLogin.Walk(fn);
}

// Takes in a whole entry rather than one login. If the key is already held only the count is
// added, and the held time and process id stay, whereas InsertLogin would replace the process id.
// A new entry may fill the map and so cause everything in it to be sent at once.
void CCrackProtocolSender::MergeLoginEntry(const CLoginKey& key, const stLoginInfo& info) {
  long nEarly = 0;
  bool bLogEarly = false;
  {
    vek::CMutexLockUtil guard(&m_lockLogin);
    stLoginInfo* pHeld = m_mapLogin.Find(key);
    if (pHeld != nullptr) {
      pHeld->AddCount(info.m_nCount);
      return;
    }
    m_mapLogin.Add(key, [&](stLoginInfo& added) { added = info; });
    bLogEarly = DrainFullLogins(nEarly);
  }
  if (bLogEarly) LogEarlyReport("logins", nEarly);
}

void CCrackProtocolSender::MergeRawLoginEntry(const CLoginKey& key, const stLoginInfo& info) {
  long nEarly = 0;
  bool bLogEarly = false;
  {
    vek::CMutexLockUtil guard(&m_lockRawLogin);
    stLoginInfo* pHeld = m_mapRawLogin.Find(key);
    if (pHeld != nullptr) {
      pHeld->AddCount(info.m_nCount);
      return;
    }
    m_mapRawLogin.Add(key, [&](stLoginInfo& added) { added = info; });
    bLogEarly = DrainFullRawLogins(nEarly);
  }
  if (bLogEarly) LogEarlyReport("failed attempts", nEarly);
}

// Appends to both vectors and keeps what they hold. The maps are not cleared, so this sender still
// reports the same entries at its next drain. They are read one after the other under separate
// locks, so the two lists need not show the same moment.
void CCrackProtocolSender::ExportMerged(std::vector<SavedEntry>& vecLogins,
                                        std::vector<SavedEntry>& vecRawLogins) {
  {
    vek::CMutexLockUtil guard(&m_lockLogin);
    vecLogins.reserve(vecLogins.size() + m_mapLogin.Size());
    m_mapLogin.ForEachHeld([&vecLogins](const CLoginKey& key, const stLoginInfo& info) {
      vecLogins.emplace_back(key, info);
    });
  }
  vek::CMutexLockUtil guard(&m_lockRawLogin);
  vecRawLogins.reserve(vecRawLogins.size() + m_mapRawLogin.Size());
  m_mapRawLogin.ForEachHeld([&vecRawLogins](const CLoginKey& key, const stLoginInfo& info) {
    vecRawLogins.emplace_back(key, info);
  });
}

// Entries go in one by one, each under its own hold of the lock, so live events may come in
// between. A key that is already present is merged, not duplicated. The memory bound applies as
// usual, so a large import can send reports before it ends.
void CCrackProtocolSender::ImportMerged(const std::vector<SavedEntry>& vecLogins,
                                        const std::vector<SavedEntry>& vecRawLogins) {
  for (const SavedEntry& saved : vecLogins) {
    const size_t nFields = saved.first.GetFieldCount();
    // A login key ends either with its port or with its host. Other lengths are skipped, since
    // DrainLogins reads the fields by position.
    if (nFields == CLoginKey::kLoginPort + 1 || nFields == CLoginKey::kLoginHost + 1) {
      MergeLoginEntry(saved.first, saved.second);
    }
  }
  for (const SavedEntry& saved : vecRawLogins) {
    const size_t nFields = saved.first.GetFieldCount();
    // The lower bound lets in a key that ends just before the fingerprint, the upper one a key
    // that ends with the host.
    if (nFields >= CLoginKey::kRawFingerprint && nFields <= CLoginKey::kRawHost + 1) {
      MergeRawLoginEntry(saved.first, saved.second);
    }
  }
}

// A null `pHost` differs from a pointer to an empty string: the first leaves "host" out of the
// body, the second writes it empty.
void CCrackProtocolSender::ReportLogin(const std::string& strIp, const std::string& strUser,
                                       const std::string& strWarnType, const std::string& strTime,
                                       int nCount, int nPort, const std::string& strPid,
                                       const std::string& strExtra, const std::string* pHost) {
  CCrackProtocol protocol;
  protocol.SetIp(strIp);
  protocol.SetName(strUser);
  protocol.SetWarnType(strWarnType);
  protocol.SetCount(nCount);
  protocol.SetWarnPort(nPort);
  protocol.SetPid(strPid);
  protocol.SetTime(strTime);
  if (pHost != nullptr) protocol.SetHost(*pHost);
  // Written before the body is built, so this line alone does not show that a message went out.
  vek::CLogMessage::GetInstance()->log(
      vek::VEK_LOG_INFO, kLogSource, __LINE__, "on report:%s %s %s %d %d %s", strIp.c_str(),
      strUser.c_str(), strWarnType.c_str(), nCount, nPort, strPid.c_str());
  std::string strType;
  std::string strBody;
  if (protocol.Serialize(strType, strBody)) Send(strType, strBody);
}

// Serves both single successes and merged groups of failures; `nCount` tells how many attempts the
// record stands for.
void CCrackProtocolSender::ReportRawLogin(
    const std::string& strIp, const std::string& strPort, const std::string& strUser,
    const std::string& strProtocol, const std::string& strLoginType, const std::string& strTime,
    const std::string& strPortList, int nCount, int nSshPort, bool bSuccess, bool bInvalidUser,
    const std::string& strPid, const std::string& strSrcPort, const std::string& strFingerprint,
    const std::string* pHost) {
  CCrackProtocol protocol;
  protocol.SetIp(strIp);
  protocol.SetPort(strPort);
  protocol.SetSrcPort(strSrcPort);
  protocol.SetName(strUser);
  protocol.SetProtocolType(strProtocol);
  protocol.SetLoginType(strLoginType);
  protocol.SetCount(nCount);
  protocol.SetWarnPort(nSshPort);
  protocol.SetPid(strPid);
  protocol.SetSuccess(bSuccess);
  protocol.SetValidName(bInvalidUser);
  protocol.SetTime(strTime);
  protocol.SetPortList(strPortList);
  protocol.SetFingerprint(strFingerprint);
  if (pHost != nullptr) protocol.SetHost(*pHost);
  // Failures are sent without a line here, as one drain can report a whole map of them.
  if (bSuccess) {
    vek::CLogMessage::GetInstance()->log(
        vek::VEK_LOG_INFO, kLogSource, __LINE__,
        "on report raw login:%s %s %s %d %d %s %s %s %s %s user", strProtocol.c_str(),
        strIp.c_str(), strUser.c_str(), nSshPort, nCount, strPid.c_str(), strLoginType.c_str(),
        "succ", bInvalidUser ? "invalid" : "valid", strSrcPort.c_str());
  }
  std::string strType;
  std::string strBody;
  if (protocol.SerializeRawInfo(strType, strBody)) Send(strType, strBody);
}
