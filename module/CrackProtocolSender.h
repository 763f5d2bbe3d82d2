#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Singleton.h"
#include "vek/MutexUtil.h"
#include "EventCheck/EvictionNotice.h"
#include "EventTime.h"
#include "LoginInfo.h"
#include "LoginKey.h"
#include "LoginMergeMap.h"

// The module's reporting singleton, created by the module's start before the
// check engine and removed by its stop after the engine has stopped.
//
// It sends warnings and successful logins' records at once, merges ordinary
// successful logins ("SSHLOGIN") and failed attempts into two maps, and sends
// one message per merged entry when OnReportTimer drains the maps.
//
// Each merge map is bounded in memory (CLoginMergeMap, 16 MiB by default):
// when a merge fills it, which only a flood of distinct attempts does, its
// entries are sent there and then, as a report would send them, and the
// map starts again. The server then gets, for that period, more than one
// message for a key merged before and after that moment, whose counts add
// up to the period's; nothing is lost. Sending early is logged at level 3, at
// the first time and then at most once a minute, with how often it happened.
//
// Threads: the event entry points and OnCheckTime run on the thread that
// parses the login logs, OnReportTimer on the engine's report thread (and
// once more at the module's stop, when no other thread calls in),
// SetCheckTimeEnable on the host's configuration thread. Each map has its own
// lock; no code holds both. The host's message sink runs while a map lock is
// held, so it must not call back into the sender.
class CCrackProtocolSender : public CSingleton<CCrackProtocolSender> {
 public:
  // Sends nothing and takes no lock: whatever is still merged is dropped.
  ~CCrackProtocolSender() override = default;

  // Whether OnCheckTime judges time stamps at all (true after construction).
  // Any thread; applies from the next check.
  void SetCheckTimeEnable(bool bEnable);
  // Whether events are told apart by their host of origin and every body
  // ends with "host" (false after construction: the bodies hold no host).
  // Any thread; applies to the messages sent from then on.
  void SetHostField(bool bEnable);

  // True when the syslog time stamp `strTime` ("Mar  5 10:01:02", no year)
  // lies more than 12 hours before or after now, in the year that puts it
  // nearest to now (so New Year's lines count on either side of midnight; a
  // Feb 29 outside a leap year is stale). False when checking is off,
  // for an empty stamp or "N/A", and for a stamp that cannot be read, which
  // is logged at most once in 181 seconds. Parsing thread only.
  bool OnCheckTime(const std::string& strTime);
  // The same for a line's event time: a stamp that named its year and zone
  // is judged by its instant, stale when more than 12 hours before or after
  // now, whatever the text says; without one it is OnCheckTime(time.strText).
  bool OnCheckTime(const stEventTime& time);

  // The instant of a line's event time, for the host's figures: the stamp's
  // own, or that of a classic stamp as the last OnCheckTime worked it out.
  // False when neither is known. Parsing thread only.
  bool GetEventInstant(const stEventTime& time, time_t& tInstant) const;

  // One login event of `strWarnType`. An ordinary "SSHLOGIN" (bAtOnce false)
  // is merged by address, user and port and sent by the next OnReportTimer,
  // counting 1 whatever `nCount` says; every other event is sent at once as a
  // warning with `nCount`. `strExtra` is passed on and not read.
  void OnLoginEvent(const std::string& strIp, const std::string& strUser,
                    const std::string& strWarnType, const std::string& strTime, int nCount,
                    int nPort, bool bAtOnce, const std::string& strPid, const std::string& strExtra)
      EXCLUDES(m_lockLogin);
  // The same for an event of the host `strHost` (empty for none): merged
  // apart from other hosts' events, and the host sent when SetHostField is
  // on.
  void OnLoginEvent(const std::string& strIp, const std::string& strUser,
                    const std::string& strWarnType, const std::string& strTime, int nCount,
                    int nPort, bool bAtOnce, const std::string& strPid, const std::string& strExtra,
                    const std::string& strHost) EXCLUDES(m_lockLogin);

  // One recognised login attempt; `nCount` is how many attempts it stands
  // for (0 counts as 1). A stale attempt is dropped with a log line. A
  // successful one is sent at once; a failed one is merged with the attempts
  // equal in every field but process id, time, source port, port list and
  // invalid-user flag, which keep the first attempt's values.
  void OnRawLoginEvent(const std::string& strIp, const std::string& strPort,
                       const std::string& strUser, const std::string& strProtocol,
                       const std::string& strLoginType, const std::string& strTime,
                       const std::string& strPortList, unsigned int nSshPort, bool bSuccess,
                       bool bInvalidUser, int nCount, const std::string& strPid,
                       const std::string& strSrcPort, const std::string& strFingerprint)
      EXCLUDES(m_lockRawLogin);
  // One recognised login attempt as OnRawLoginEvent's record takes it: the
  // caller's values, by reference, for the length of the call.
  struct stRawLoginEvent {
    const std::string& strIp;
    const std::string& strPort;  // the client port of a successful login, else empty
    const std::string& strUser;
    const std::string& strProtocol;
    const std::string& strLoginType;
    const stEventTime& time;
    const std::string& strPortList;
    unsigned int nSshPort;
    bool bSuccess;
    bool bInvalidUser;
    int nCount;  // attempts it stands for; 0 counts as 1
    const std::string& strPid;
    const std::string& strSrcPort;
    const std::string& strFingerprint;
    // The host of origin, empty for none: attempts of other hosts merge
    // apart, and the host is sent when SetHostField is on.
    const std::string& strHost;
  };
  // The same for one record, judged stale by its event time (see
  // OnCheckTime). True when the attempt was taken; false when it was
  // dropped as stale.
  bool OnRawLoginEvent(const stRawLoginEvent& event) EXCLUDES(m_lockRawLogin);

  // Merges one "SSHLOGIN" event and returns its entry's count, which stops at
  // INT32_MAX. The entry keeps the first event's time and the latest process
  // id. `strExtra` is not read. Called by OnLoginEvent.
  // An event of a host (`strHost` not empty) merges apart from those of
  // other hosts.
  int InsertLogin(const std::string& strIp, const std::string& strUser,
                  const std::string& strWarnType, const std::string& strTime, int nPort,
                  const std::string& strPid, const std::string& strExtra,
                  const std::string& strHost = std::string()) EXCLUDES(m_lockLogin);

  // Sends every merged entry once and empties both maps: first the merged
  // logins as warnings, then the merged failed attempts as login records,
  // each map in order of its keys and under its own lock for the whole
  // drain. An event arriving meanwhile waits for the lock of its map and is
  // sent by the next call. A second call with no event in between sends
  // nothing.
  void OnReportTimer() EXCLUDES(m_lockLogin, m_lockRawLogin);

  // Bounds each merge map to `nMaxBytes` instead of
  // CLoginMergeMap::kDefaultMaxBytes; applies from the next merge.
  void SetMergeBound(size_t nMaxBytes) EXCLUDES(m_lockLogin, m_lockRawLogin);

  // The merged entries of each map, for a saved state: in key order, under
  // the map's lock, so `fn` must not call back into the sender.
  using EntryVisitor = std::function<void(const CLoginKey&, const stLoginInfo&)>;
  void ForEachLogin(const EntryVisitor& fn) EXCLUDES(m_lockLogin);
  void ForEachRawLogin(const EntryVisitor& fn) EXCLUDES(m_lockRawLogin);
  // Takes an entry as walked, to be sent by the next report: an entry of
  // that key held already adds the count and keeps the rest of its record;
  // any other is added as it is.
  void MergeLoginEntry(const CLoginKey& key, const stLoginInfo& info) EXCLUDES(m_lockLogin);
  void MergeRawLoginEntry(const CLoginKey& key, const stLoginInfo& info) EXCLUDES(m_lockRawLogin);

  // A merged entry as a saved state keeps it.
  using SavedEntry = std::pair<CLoginKey, stLoginInfo>;
  // Copies of the merged entries, "SSHLOGIN" events and failed attempts,
  // appended in the order they were merged (a report sorts them); each map
  // is read under its own lock.
  void ExportMerged(std::vector<SavedEntry>& vecLogins, std::vector<SavedEntry>& vecRawLogins)
      EXCLUDES(m_lockLogin, m_lockRawLogin);
  // Takes saved entries into the maps, to be sent by the next report: an
  // entry whose key is held already adds its count to it. An "SSHLOGIN"
  // entry needs the 4 fields of a login key, a failed attempt the 7 or 8 of
  // a raw login key; others are left out.
  void ImportMerged(const std::vector<SavedEntry>& vecLogins,
                    const std::vector<SavedEntry>& vecRawLogins)
      EXCLUDES(m_lockLogin, m_lockRawLogin);

  // Sends one warning and logs it. `nPort` is the sshd port; `strExtra` is
  // not read; the body ends with "host" when `pHost` is not null. Any
  // thread; takes no lock.
  void ReportLogin(const std::string& strIp, const std::string& strUser,
                   const std::string& strWarnType, const std::string& strTime, int nCount,
                   int nPort, const std::string& strPid, const std::string& strExtra,
                   const std::string* pHost = nullptr);

  // Sends one login record; logs it when `bSuccess` is true. `strPort` is
  // the client port text, `nSshPort` the sshd port. Any thread; takes no lock.
  void ReportRawLogin(const std::string& strIp, const std::string& strPort,
                      const std::string& strUser, const std::string& strProtocol,
                      const std::string& strLoginType, const std::string& strTime,
                      const std::string& strPortList, int nCount, int nSshPort, bool bSuccess,
                      bool bInvalidUser, const std::string& strPid, const std::string& strSrcPort,
                      const std::string& strFingerprint, const std::string* pHost = nullptr);

 private:
  friend class CSingleton<CCrackProtocolSender>;
  CCrackProtocolSender() = default;

  // True, recording `tNow`, when no time-check failure line was written in
  // the 180 seconds before `tNow`.
  bool AllowCheckFailLog(time_t tNow);

  // Send every entry of a map, in key order, and empty it.
  void DrainLogins() REQUIRES(m_lockLogin);
  void DrainRawLogins() REQUIRES(m_lockRawLogin);
  // After a merge: when the map is full, sends its entries at once; true
  // when the line that says so is due, with the times it happened since the
  // last line in `nEarly`.
  bool DrainFullLogins(long& nEarly) REQUIRES(m_lockLogin);
  bool DrainFullRawLogins(long& nEarly) REQUIRES(m_lockRawLogin);
  static void LogEarlyReport(const char* pszMap, long nEarly);

  vek::CMutexUtil m_lockLogin;
  vek::CMutexUtil m_lockRawLogin;
  // The host a body ends with: `strHost` when the host field is on, else
  // none.
  const std::string* HostField(const std::string& strHost) const {
    return m_bHostField.load(std::memory_order_relaxed) ? &strHost : nullptr;
  }

  std::atomic<bool> m_bCheckTime{true};
  std::atomic<bool> m_bHostField{false};
  CLoginMergeMap m_mapLogin GUARDED_BY(m_lockLogin);
  CLoginMergeMap m_mapRawLogin GUARDED_BY(m_lockRawLogin);
  CLoginKey m_loginKey GUARDED_BY(m_lockLogin);   // the key being looked up
  CLoginKey m_rawKey GUARDED_BY(m_lockRawLogin);  // the key being looked up
  // The reports sent early because a map was full.
  CEvictionNotice m_earlyLogins GUARDED_BY(m_lockLogin) = CEvictionNotice(60);
  CEvictionNotice m_earlyRawLogins GUARDED_BY(m_lockRawLogin) = CEvictionNotice(60);
  time_t m_tLastCheckFail = 0;  // last time-check failure line; parsing thread only
  // What OnCheckTime worked out last, reused while the same second or the
  // same stamp comes again (the lines of one second share both). Parsing
  // thread only.
  time_t m_tCachedNow = -1;      // the clock reading of m_nCachedYear
  int m_nCachedYear = 0;         // its year
  std::string m_strCachedStamp;  // the last stamp text converted, this year added
  time_t m_tCachedStamp = -1;    // the instant nearest to now it converted to
};
