#pragma once

#include <map>
#include <string>

#include "Singleton.h"
#include "vek/MutexUtil.h"

// The host's switch store: named switches with text values, changed by the
// host and read by modules. A host singleton, created by the host before it
// loads a module. Safe to use from any thread.
class CTarvoControl : public CSingleton<CTarvoControl> {
 public:
  // True, with `strValue` set to the switch's text, when `strKey` exists;
  // false with `strValue` unchanged otherwise.
  bool GetSwitchByKey(const std::string& strKey, std::string& strValue);

  // Host side: sets, removes and clears switches.
  void SetSwitch(const std::string& strKey, const std::string& strValue);
  void RemoveSwitch(const std::string& strKey);
  void ClearSwitches();

 private:
  friend class CSingleton<CTarvoControl>;
  CTarvoControl() = default;

  vek::CMutexUtil m_lock;
  std::map<std::string, std::string> m_mapSwitches GUARDED_BY(m_lock);
};

extern template class CSingleton<CTarvoControl>;
