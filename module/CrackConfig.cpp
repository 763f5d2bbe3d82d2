#include "CrackConfig.h"

// The conversion the system's SimpleIni library is built with; the
// single-byte form below copies bytes as they are.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include "vek/FileUtil.h"
#include "vek/LogMessage.h"
#include "vek/StringUtil.h"
#include "vek/ToolUtil.h"

namespace {
// Two short lines make a complete file; anything this large is not one.
const long kMaxSettingsSize = 1024 * 1024;
}  // namespace

CCrackConfig::CCrackConfig() { ReadCfg(GetCrackCfgFilePath()); }

std::string CCrackConfig::GetCrackCfgFilePath() {
  return vek::CToolUtil::GetApplicationDirPath() + "/conf/crack_config";
}

bool CCrackConfig::ReadCfg(const std::string& strPath) {
  if (!vek::CFileUtil::IsFile(strPath)) return false;  // no file: defaults, no log line
  // Single-byte form: no UTF-8 conversion, no repeated keys, no multi-line values.
  CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>> ini(false, false, false);
  std::string strContent;
  if (!vek::CFileUtil::ReadFullFile(strPath, strContent, kMaxSettingsSize) ||
      ini.LoadData(strContent) < 0) {
    vek::CLogMessage::GetInstance()->WriteLogMessage("Read Crack Cfg Fail", vek::VEK_LOG_ERROR);
    return false;  // the defaults stay
  }
  m_nRdpWarnCount = static_cast<int>(
      vek::CStringUtil::StringToInt(ini.GetValue("", "rdp_warn_count", "6"), nullptr, 10));
  m_bCreateRdpKey =
      vek::CStringUtil::StringToInt(ini.GetValue("", "create_rdp_key", "0"), nullptr, 10) != 0;
  return true;
}

int CCrackConfig::GetRdpWarnCount() { return m_nRdpWarnCount; }

bool CCrackConfig::GetEnableRdpKey() { return m_bCreateRdpKey; }
