#pragma once

#include <string>
#include <vector>

#include "Singleton.h"

// The module's settings file "<application dir>/conf/crack_config", an INI
// file read once when the singleton is created (by the check engine's start;
// removed at its stop). The keys are read from the unnamed section, with
// key names compared without regard to case:
//   rdp_warn_count = 10   (default 6)
//   create_rdp_key = 1    (default 0)
//   sshd_tags = web-sshd, jail1/sshd   (default none): program tags that
//     name sshd besides its own, for a container that tags its sshd's lines
//     with its own name; separated by commas or blanks
// A setting the host gives (vek::CToolUtil::GetSettingOverride) stands in
// for the file's.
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
  // The tags of sshd_tags, each without blanks, "[", "]" and ":", at most
  // kMaxSshdTags of at most kMaxSshdTagLength bytes; others are left out with
  // a level-2 line.
  std::vector<std::string> GetSshdTags();

  static constexpr size_t kMaxSshdTags = 32;
  static constexpr size_t kMaxSshdTagLength = 64;

  // Splits a sshd_tags value as GetSshdTags takes it; `nLeftOut` gets how
  // many names were not taken.
  static std::vector<std::string> ParseSshdTags(const std::string& strValue, size_t& nLeftOut);

 private:
  friend class CSingleton<CCrackConfig>;
  // Sets the defaults and reads the file.
  CCrackConfig();

  // The settings the host gives in place of the file's.
  void TakeOverrides();

  int m_nRdpWarnCount = 6;
  bool m_bCreateRdpKey = false;
  std::vector<std::string> m_vecSshdTags;
};
