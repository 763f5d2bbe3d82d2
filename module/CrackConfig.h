#pragma once

#include <string>

#include "Singleton.h"

// The module's settings file "<application dir>/conf/crack_config", an INI
// file read once when the singleton is created (by the check engine's start;
// removed at its stop). Both keys are read from the unnamed section, with
// key names compared without regard to case:
//   rdp_warn_count = 10   (default 6)
//   create_rdp_key = 1    (default 0)
class CCrackConfig : public CSingleton<CCrackConfig> {
 public:
  ~CCrackConfig() override = default;

  // The settings file's path under the application directory.
  std::string GetCrackCfgFilePath();

  // Reads the file at `strPath`. True when it was loaded and the settings
  // taken from it; false with the current values kept when there is no such
  // file (no log line) or it cannot be loaded ("Read Crack Cfg Fail").
  bool ReadCfg(const std::string& strPath);

  int GetRdpWarnCount();
  bool GetEnableRdpKey();

 private:
  friend class CSingleton<CCrackConfig>;
  // Sets the defaults and reads the file.
  CCrackConfig();

  int m_nRdpWarnCount = 6;
  bool m_bCreateRdpKey = false;
};
