/*
 * Holds named string switches in one map. Each method keeps m_lock for its whole body, so threads
 * can read and change switches at the same time.
 */
#include "agent/TarvoControl.h"

#include "vek/MutexLockUtil.h"

// The one instance of the host singleton, shared with loaded modules.
template class CSingleton<CTarvoControl>;

bool CTarvoControl::GetSwitchByKey(const std::string& strKey, std::string& strValue) {
  vek::CMutexLockUtil guard(&m_lock);
  auto it = m_mapSwitches.find(strKey);
  if (it == m_mapSwitches.end()) return false;
  // Copied out under the lock; for an unknown key strValue keeps what the caller had in it.
  strValue = it->second;
  return true;
}

void CTarvoControl::SetSwitch(const std::string& strKey, const std::string& strValue) {
  vek::CMutexLockUtil guard(&m_lock);
  m_mapSwitches[strKey] = strValue;
}

void CTarvoControl::RemoveSwitch(const std::string& strKey) {
  vek::CMutexLockUtil guard(&m_lock);
  m_mapSwitches.erase(strKey);
}

void CTarvoControl::ClearSwitches() {
  vek::CMutexLockUtil guard(&m_lock);
  m_mapSwitches.clear();
}
