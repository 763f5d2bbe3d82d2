#include "EventCheck/LoginAttemptCounter.h"

#include "vek/MutexLockUtil.h"

namespace {

long ClampAttempts(long nAttempts) {
  if (nAttempts < 1) return 1;
  if (nAttempts > CLoginAttemptCounter::kMaxAttemptsPerCall) {
    return CLoginAttemptCounter::kMaxAttemptsPerCall;
  }
  return nAttempts;
}

}  // namespace

void CLoginAttemptCounter::CountFailed(const std::string& strAddress, const std::string& strUser,
                                       long nAttempts, time_t tNow, long& nBefore, long& nAfter) {
  nAttempts = ClampAttempts(nAttempts);
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  CLoginEvent& event = m_mapFailedLogin[strAddress];
  nBefore = event.m_nCount;
  event.m_nCount += nAttempts;
  event.m_nTotal += nAttempts;
  event.m_strUser = strUser;
  event.m_tLastTime = tNow;
  nAfter = event.m_nCount;
}

void CLoginAttemptCounter::CountInvalid(const std::string& strAddress, const std::string& strUser,
                                        long nAttempts, time_t tNow, long& nBefore, long& nAfter) {
  nAttempts = ClampAttempts(nAttempts);
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  auto result = m_mapInvalidLogin.try_emplace(strAddress);
  CLoginEvent& event = result.first->second;
  if (result.second) event.m_tLastTime = tNow;
  nBefore = event.m_nCount;
  event.m_nCount += nAttempts;
  event.m_nTotal += nAttempts;
  event.m_strUser = strUser;
  nAfter = event.m_nCount;
}

bool CLoginAttemptCounter::IsSShCrackLogin(const std::string& strAddress, long& nCount) {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  auto it = m_mapFailedLogin.find(strAddress);
  if (it == m_mapFailedLogin.end() || it->second.m_nCount <= 6) return false;
  nCount = it->second.m_nCount;
  return true;
}

void CLoginAttemptCounter::ForgetFailed(const std::string& strAddress) {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  m_mapFailedLogin.erase(strAddress);
}

void CLoginAttemptCounter::CleanRecordCache(time_t tNow) {
  // Erasing while walking keeps the other entries where they are, and no
  // output depends on the order of the walk.
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    for (auto it = m_mapFailedLogin.begin(); it != m_mapFailedLogin.end();) {
      it = tNow - it->second.m_tLastTime > kRecordLifetime ? m_mapFailedLogin.erase(it) : ++it;
    }
  }
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  for (auto it = m_mapInvalidLogin.begin(); it != m_mapInvalidLogin.end();) {
    it = tNow - it->second.m_tLastTime > kRecordLifetime ? m_mapInvalidLogin.erase(it) : ++it;
  }
}

void CLoginAttemptCounter::Export(std::vector<SavedRecord>& vecFailed,
                                  std::vector<SavedRecord>& vecInvalid) {
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    vecFailed.insert(vecFailed.end(), m_mapFailedLogin.begin(), m_mapFailedLogin.end());
  }
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  vecInvalid.insert(vecInvalid.end(), m_mapInvalidLogin.begin(), m_mapInvalidLogin.end());
}

void CLoginAttemptCounter::Import(const std::vector<SavedRecord>& vecFailed,
                                  const std::vector<SavedRecord>& vecInvalid, time_t tNow) {
  auto take = [tNow](const std::vector<SavedRecord>& vecSaved, RecordMap& mapRecords) {
    for (const SavedRecord& saved : vecSaved) {
      if (saved.second.m_nCount < 1 || tNow - saved.second.m_tLastTime > kRecordLifetime) {
        continue;
      }
      mapRecords.emplace(saved.first, saved.second);
    }
  };
  {
    vek::CMutexLockUtil guard(&m_lockFailedLogin);
    take(vecFailed, m_mapFailedLogin);
  }
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  take(vecInvalid, m_mapInvalidLogin);
}

size_t CLoginAttemptCounter::GetFailedLoginCount() {
  vek::CMutexLockUtil guard(&m_lockFailedLogin);
  return m_mapFailedLogin.size();
}

size_t CLoginAttemptCounter::GetInvalidLoginCount() {
  vek::CMutexLockUtil guard(&m_lockInvalidLogin);
  return m_mapInvalidLogin.size();
}

long CLoginAttemptCounter::NextFailedReportCount(long nCount) {
  if (nCount < 1) return 1;
  if (nCount < 6) return 6;
  if (nCount < 12) return 12;
  if (nCount < 100) return 100;
  return (nCount / 500 + 1) * 500;
}

long CLoginAttemptCounter::NextInvalidReportCount(long nCount) {
  if (nCount < 1) return 1;
  if (nCount < 6) return 6;
  if (nCount < 12) return 12;
  if (nCount < 100) return 100;
  return kNoReportCount;
}
