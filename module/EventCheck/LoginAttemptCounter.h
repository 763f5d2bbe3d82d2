#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "EventCheck/AddressRecordMap.h"
#include "EventCheck/EvictionNotice.h"
#include "EventCheck/LoginEvent.h"

// The attempts counted per source address: one record per address for
// failed logins of existing users and one for invalid-user attempts, keyed
// by the address text exactly as it came from the line, and the counts at
// which each kind raises its login event. Owned by the attempt pipeline,
// which validates the address, reports and logs; this class only counts,
// and logs when it evicts.
//
// The records of each kind are bounded in memory (see CAddressRecordMap):
// when a new address finds no room, the record with the fewest attempts,
// and of those the one counted least recently, is evicted. An evicted
// address counts from 1 again if it comes back; no other record changes.
// Evictions are logged at level 2, per kind: at the first, then at most
// once a minute while they go on (each line with the evictions since the
// one before and in all), and any not logged yet at the next cleaning.
//
// Any thread may call any member: each kind has its own lock, taken around
// the map work only and never together with the other, so no call holds two
// locks and none is held when a call returns or a line is logged.
class CLoginAttemptCounter {
 public:
  // Bounds the records of each kind to `nMaxBytesPerKind`.
  explicit CLoginAttemptCounter(size_t nMaxBytesPerKind = kDefaultMaxBytesPerKind);
  CLoginAttemptCounter(const CLoginAttemptCounter&) = delete;
  CLoginAttemptCounter& operator=(const CLoginAttemptCounter&) = delete;

  // The most attempts one call counts; more are taken as this many.
  static constexpr long kMaxAttemptsPerCall = 10000;
  // The default bound of each kind's records, 80 MiB: about 1.2 million
  // addresses (70 bytes each, their user names shared). The two kinds
  // together take at most 160 MiB of the 256 the whole detector stays under.
  static constexpr size_t kDefaultMaxBytesPerKind = 80u << 20;

  // Counts `nAttempts` (at least 1, at most kMaxAttemptsPerCall) failed
  // logins of the address at wall time `tNow`: a new record starts at that
  // many, an existing one adds them; either way the user is replaced and
  // the record dates from `tNow`. `nBefore` and `nAfter` get the count
  // before and after; the reporting counts passed are those that
  // NextFailedReportCount walks from `nBefore` up to `nAfter`.
  void CountFailed(const std::string& strAddress, const std::string& strUser, long nAttempts,
                   time_t tNow, long& nBefore, long& nAfter) EXCLUDES(m_lockFailedLogin);
  // The same for invalid-user attempts, except that a record keeps the time
  // of its first attempt.
  void CountInvalid(const std::string& strAddress, const std::string& strUser, long nAttempts,
                    time_t tNow, long& nBefore, long& nAfter) EXCLUDES(m_lockInvalidLogin);

  // True, with `nCount` set, when the address has at least 7 counted
  // failed logins; `nCount` is untouched otherwise.
  bool IsSShCrackLogin(const std::string& strAddress, long& nCount) EXCLUDES(m_lockFailedLogin);
  // Forgets the failed logins of the address (it logged in).
  void ForgetFailed(const std::string& strAddress) EXCLUDES(m_lockFailedLogin);
  // Forgets the records whose time lies more than kRecordLifetime seconds
  // before `tNow`, failed-login records first; logs the evictions not
  // logged yet.
  void CleanRecordCache(time_t tNow) EXCLUDES(m_lockFailedLogin, m_lockInvalidLogin);

  // An address and its record, as a saved state keeps them.
  using SavedRecord = std::pair<std::string, CLoginEvent>;
  // Copies of every record, failed logins and invalid users, appended.
  void Export(std::vector<SavedRecord>& vecFailed, std::vector<SavedRecord>& vecInvalid)
      EXCLUDES(m_lockFailedLogin, m_lockInvalidLogin);
  // Takes saved records: one whose time lies more than kRecordLifetime
  // before `tNow` (the cleaning would have forgotten it), one with a count
  // below 1 and one of an address already held are left out.
  void Import(const std::vector<SavedRecord>& vecFailed, const std::vector<SavedRecord>& vecInvalid,
              time_t tNow) EXCLUDES(m_lockFailedLogin, m_lockInvalidLogin);

  size_t GetFailedLoginCount() EXCLUDES(m_lockFailedLogin);
  size_t GetInvalidLoginCount() EXCLUDES(m_lockInvalidLogin);
  // The records evicted so far, of both kinds.
  long GetEvictedCount() EXCLUDES(m_lockFailedLogin, m_lockInvalidLogin);

  // Every record of a kind, for a saved state, under that kind's lock (so
  // `fn` must not call back into the counter): the least valuable first,
  // the order that InsertFailed and InsertInvalid keep.
  using RecordVisitor = std::function<void(const std::string& strAddress, const CLoginEvent&)>;
  void ForEachFailed(const RecordVisitor& fn) EXCLUDES(m_lockFailedLogin);
  void ForEachInvalid(const RecordVisitor& fn) EXCLUDES(m_lockInvalidLogin);
  // Takes a record as walked, at wall time `tNow` (which dates an eviction
  // it makes room by). False, taking nothing, when the address has a record
  // of that kind already or the count is below 1.
  bool InsertFailed(const std::string& strAddress, const CLoginEvent& record, time_t tNow)
      EXCLUDES(m_lockFailedLogin);
  bool InsertInvalid(const std::string& strAddress, const CLoginEvent& record, time_t tNow)
      EXCLUDES(m_lockInvalidLogin);

  // The smallest count above `nCount` that raises "SSHCRACK" (1, 6, 12,
  // 100, 500 and every multiple of 500), and the one that raises
  // "SSHINVALIDCRACK" (1, 6, 12, 100; none after 100: kNoReportCount).
  static long NextFailedReportCount(long nCount);
  static long NextInvalidReportCount(long nCount);
  static constexpr long kNoReportCount = -1;

  static constexpr time_t kRecordLifetime = 21600;  // 6 hours

 private:
  vek::CMutexUtil m_lockFailedLogin;
  CAddressRecordMap m_mapFailedLogin GUARDED_BY(m_lockFailedLogin);
  CEvictionNotice m_failedEvictions GUARDED_BY(m_lockFailedLogin);
  vek::CMutexUtil m_lockInvalidLogin;
  CAddressRecordMap m_mapInvalidLogin GUARDED_BY(m_lockInvalidLogin);
  CEvictionNotice m_invalidEvictions GUARDED_BY(m_lockInvalidLogin);
};
