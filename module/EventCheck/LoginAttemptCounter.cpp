/*
 * Keeps two parallel sets of per-address attempt records, failed logins and invalid users, each
 * with its own lock, bounded map and eviction notice. Counting and inserting change the map under
 * the lock, let the notice decide whether an eviction line is due, and copy the figures into
 * locals, so that the line is written once the lock is released. The cleaning drops aged records
 * and tells what the notice still holds back. Export and Import carry records out and back through
 * the same walk and insert calls. Where both kinds are handled, failed logins come first and their
 * lock is released before the other is taken.
 */
#include "EventCheck/LoginAttemptCounter.h"

#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"

namespace {

// The counting's lines are the login-log source's: log readers know them by
// its name.
const char kLogSource[] = "EventCheck/SysLoginLog";
// Seconds between two eviction lines of one kind while evictions go on.
const long kEvictionLogSeconds = 60;

// Zero or a negative count becomes 1 and 25000 becomes 10000, so a call always adds something and
// one line with a huge repeat figure cannot swell a record at once.
long ClampAttempts(long nAttempts) {
  if (nAttempts < 1) return 1;
  if (nAttempts > CLoginAttemptCounter::kMaxAttemptsPerCall) {
    return CLoginAttemptCounter::kMaxAttemptsPerCall;
  }
  return nAttempts;
}

// Works on figures passed by value and reads no guarded member, which is why it can run after the
// lock is gone.
void LogEvictions(const char* pszKind, size_t nHeld, long nSince, long nTotal) {
  vek::CLogMessage::GetInstance()->log(
      vek::VEK_LOG_ERROR, kLogSource, __LINE__,
      "%s records at their memory bound (%lu held): %ld with the fewest attempts evicted since "
      "the last line, %ld in all",
      pszKind, static_cast<unsigned long>(nHeld), nSince, nTotal);
}

}  // namespace

CLoginAttemptCounter::CLoginAttemptCounter(size_t nMaxBytesPerKind)
    : m_mapFailedLogin(nMaxBytesPerKind),
      m_failedEvictions(kEvictionLogSeconds),
      m_mapInvalidLogin(nMaxBytesPerKind),
      m_invalidEvictions(kEvictionLogSeconds) {}

void CLoginAttemptCounter::CountFailed(const std::string& strAddress, const std::string& strUser,
                                       long nAttempts, time_t tNow, long& nBefore, long& nAfter) {
  nAttempts = ClampAttempts(nAttempts);
  long nSince = 0;
  long nTotal = 0;
  size_t nHeld = 0;
  bool bLog = false;
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    const size_t nEvicted = m_mapFailedLogin.Count(
        strAddress, strUser, nAttempts, tNow, CAddressRecordMap::kTimeOfLatest, nBefore, nAfter);
    // Without an eviction bLog stays false and the size is not asked for, which keeps the usual
    // call short under the lock.
    if (nEvicted > 0) {
      bLog = m_failedEvictions.Note(static_cast<long>(nEvicted), tNow, nSince, nTotal);
      nHeld = m_mapFailedLogin.Size();
    }
  }
  if (bLog) LogEvictions("failed-login", nHeld, nSince, nTotal);
}

void CLoginAttemptCounter::CountInvalid(const std::string& strAddress, const std::string& strUser,
                                        long nAttempts, time_t tNow, long& nBefore, long& nAfter) {
  nAttempts = ClampAttempts(nAttempts);
  long nSince = 0;
  long nTotal = 0;
  size_t nHeld = 0;
  bool bLog = false;
  {
    vek::CMutexLockUtil guard(&m_lockInvalidLogin);
    // With the time of the first attempt kept, an address that goes on trying is still forgotten
    // by the first cleaning more than 6 hours after it began, and then counts from the start.
    const size_t nEvicted = m_mapInvalidLogin.Count(
        strAddress, strUser, nAttempts, tNow, CAddressRecordMap::kTimeOfFirst, nBefore, nAfter);
    if (nEvicted > 0) {
      bLog = m_invalidEvictions.Note(static_cast<long>(nEvicted), tNow, nSince, nTotal);
      nHeld = m_mapInvalidLogin.Size();
    }
  }
  if (bLog) LogEvictions("invalid-user", nHeld, nSince, nTotal);
}

bool CLoginAttemptCounter::IsSShCrackLogin(const std::string& strAddress, long& nCount) {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  long nHeld = 0;
  // Six failures still give false and seven are the first to give true; the local nHeld keeps
  // nCount unchanged on a false return.
  if (!m_mapFailedLogin.GetCount(strAddress, nHeld) || nHeld <= 6) return false;
  nCount = nHeld;
  return true;
}

void CLoginAttemptCounter::ForgetFailed(const std::string& strAddress) {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  m_mapFailedLogin.Erase(strAddress);
}

void CLoginAttemptCounter::CleanRecordCache(time_t tNow) {
  long nSince = 0;
  long nTotal = 0;
  size_t nHeld = 0;
  bool bLog = false;
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    m_mapFailedLogin.EraseOlderThan(tNow, kRecordLifetime);
    // Flush also restarts the notice's 60 seconds: after a flush at 140, evictions noted at 170
    // are held back, and those at 200 are logged.
    bLog = m_failedEvictions.Flush(tNow, nSince, nTotal);
    nHeld = m_mapFailedLogin.Size();
  }
  if (bLog) LogEvictions("failed-login", nHeld, nSince, nTotal);
  {
    vek::CMutexLockUtil guard(&m_lockInvalidLogin);
    m_mapInvalidLogin.EraseOlderThan(tNow, kRecordLifetime);
    bLog = m_invalidEvictions.Flush(tNow, nSince, nTotal);
    nHeld = m_mapInvalidLogin.Size();
  }
  if (bLog) LogEvictions("invalid-user", nHeld, nSince, nTotal);
}

void CLoginAttemptCounter::Export(std::vector<SavedRecord>& vecFailed,
                                  std::vector<SavedRecord>& vecInvalid) {
  // The walk holds the lock, so the visitor only appends. The kinds are copied one after the
  // other, and attempts counted in between may show in the second list alone.
  ForEachFailed([&vecFailed](const std::string& strAddress, const CLoginEvent& record) {
    vecFailed.emplace_back(strAddress, record);
  });
  ForEachInvalid([&vecInvalid](const std::string& strAddress, const CLoginEvent& record) {
    vecInvalid.emplace_back(strAddress, record);
  });
}

void CLoginAttemptCounter::Import(const std::vector<SavedRecord>& vecFailed,
                                  const std::vector<SavedRecord>& vecInvalid, time_t tNow) {
  // What the cleaning would have forgotten is not taken back.
  for (const SavedRecord& saved : vecFailed) {
    // A record exactly 21600 seconds old is still taken, as is one dated after tNow, whose
    // difference is negative. Refused inserts are passed over silently.
    if (tNow - saved.second.m_tLastTime <= kRecordLifetime) {
      InsertFailed(saved.first, saved.second, tNow);
    }
  }
  for (const SavedRecord& saved : vecInvalid) {
    if (tNow - saved.second.m_tLastTime <= kRecordLifetime) {
      InsertInvalid(saved.first, saved.second, tNow);
    }
  }
}

size_t CLoginAttemptCounter::GetFailedLoginCount() {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  return m_mapFailedLogin.Size();
}

size_t CLoginAttemptCounter::GetInvalidLoginCount() {
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  return m_mapInvalidLogin.Size();
}

long CLoginAttemptCounter::GetEvictedCount() {
  long nEvicted = 0;
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    nEvicted += m_failedEvictions.GetTotal();
  }
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  return nEvicted + m_invalidEvictions.GetTotal();
}

void CLoginAttemptCounter::ForEachFailed(const RecordVisitor& fn) {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  m_mapFailedLogin.ForEach(fn);
}

void CLoginAttemptCounter::ForEachInvalid(const RecordVisitor& fn) {
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  m_mapInvalidLogin.ForEach(fn);
}

bool CLoginAttemptCounter::InsertFailed(const std::string& strAddress, const CLoginEvent& record,
                                        time_t tNow) {
  long nSince = 0;
  long nTotal = 0;
  size_t nHeld = 0;
  bool bLog = false;
  bool bTaken = false;
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    size_t nEvicted = 0;
    bTaken = m_mapFailedLogin.Insert(strAddress, record, nEvicted);
    // Called even when nothing was evicted: Note returns false for 0 and leaves its figures as
    // they are.
    bLog = m_failedEvictions.Note(static_cast<long>(nEvicted), tNow, nSince, nTotal);
    nHeld = m_mapFailedLogin.Size();
  }
  if (bLog) LogEvictions("failed-login", nHeld, nSince, nTotal);
  return bTaken;
}

bool CLoginAttemptCounter::InsertInvalid(const std::string& strAddress, const CLoginEvent& record,
                                         time_t tNow) {
  long nSince = 0;
  long nTotal = 0;
  size_t nHeld = 0;
  bool bLog = false;
  bool bTaken = false;
  {
    vek::CMutexLockUtil guard(&m_lockInvalidLogin);
    size_t nEvicted = 0;
    bTaken = m_mapInvalidLogin.Insert(strAddress, record, nEvicted);
    bLog = m_invalidEvictions.Note(static_cast<long>(nEvicted), tNow, nSince, nTotal);
    nHeld = m_mapInvalidLogin.Size();
  }
  if (bLog) LogEvictions("invalid-user", nHeld, nSince, nTotal);
  return bTaken;
}

long CLoginAttemptCounter::NextFailedReportCount(long nCount) {
  if (nCount < 1) return 1;
  if (nCount < 6) return 6;
  if (nCount < 12) return 12;
  if (nCount < 100) return 100;
  // Integer division finds the next multiple: 100 gives 500, 500 gives 1000 and 1234 gives 1500. A
  // step from 5 to 13 attempts passes 6 and 12.
  return (nCount / 500 + 1) * 500;
}

long CLoginAttemptCounter::NextInvalidReportCount(long nCount) {
  if (nCount < 1) return 1;
  if (nCount < 6) return 6;
  if (nCount < 12) return 12;
  if (nCount < 100) return 100;
  // This is -1, below every count, so a walk up to nAfter has to test for it: passed back in, it
  // would yield 1 and start the walk again.
  return kNoReportCount;
}
