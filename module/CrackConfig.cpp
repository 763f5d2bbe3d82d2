/*
 * Loads the module's settings from the INI file, then lets the host's override replace the sshd
 * tag list. Tag values from both sources go through the same parser, which drops unusable names
 * and counts them for one error line. The getters return the stored members without reading the
 * file again.
 */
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

namespace {
const char kSshdTagsKey[] = "sshd_tags";

void TakeSshdTags(const std::string& strValue, std::vector<std::string>& vecTags) {
  size_t nLeftOut = 0;
  vecTags = CCrackConfig::ParseSshdTags(strValue, nLeftOut);
  if (nLeftOut > 0) {
    vek::CLogMessage::GetInstance()->log(vek::VEK_LOG_ERROR, "CrackConfig", __LINE__,
                                         "sshd_tags: %zu names left out (a name is at most %zu "
                                         "bytes without \"[\", \"]\" or \":\", at most %zu names)",
                                         nLeftOut, CCrackConfig::kMaxSshdTagLength,
                                         CCrackConfig::kMaxSshdTags);
  }
}
}  // namespace

// The order matters: ReadCfg assigns the tag list whenever it loads a file, so overrides taken
// first would be lost. They apply even when the file is absent or fails to load.
CCrackConfig::CCrackConfig() {
  ReadCfg(GetCrackCfgFilePath());
  TakeOverrides();
}

void CCrackConfig::TakeOverrides() {
  std::string strValue;
  if (vek::CToolUtil::GetSettingOverride(kSshdTagsKey, strValue)) {
    TakeSshdTags(strValue, m_vecSshdTags);
  }
}

std::vector<std::string> CCrackConfig::ParseSshdTags(const std::string& strValue,
                                                     size_t& nLeftOut) {
  std::vector<std::string> vecTags;
  nLeftOut = 0;
  std::string strName;
  // Finishes the name collected so far. Empty names are skipped without being counted, so in
  // "web-sshd, jail1/sshd" the comma stores "web-sshd" and the blank after it does nothing.
  auto take = [&]() {
    if (strName.empty()) return;
    // Once kMaxSshdTags names are stored, each further one counts as left out, even if well
    // formed. Repeated names are not merged, so each takes a place.
    bool bGood = strName.size() <= kMaxSshdTagLength && vecTags.size() < kMaxSshdTags;
    for (char c : strName) {
      // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, so they
      // are accepted.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '[' || c == ']' || c == ':') {
        bGood = false;
      }
    }
    if (bGood) {
      vecTags.push_back(strName);
    } else {
      ++nLeftOut;
    }
    strName.clear();
  };
  for (char c : strValue) {
    if (c == ',' || c == ' ' || c == '\t') {
      take();
    } else {
      strName += c;
    }
  }
  // The last name has no separator after it.
  take();
  return vecTags;
}

std::vector<std::string> CCrackConfig::GetSshdTags() { return m_vecSshdTags; }

std::string CCrackConfig::GetCrackCfgFilePath() {
  return vek::CToolUtil::GetApplicationDirPath() + "/conf/crack_config";
}

bool CCrackConfig::ReadCfg(const std::string& strPath) {
  if (!vek::CFileUtil::IsFile(strPath)) return false;  // no file: defaults, no log line
  // Single-byte form: no UTF-8 conversion, no repeated keys, no multi-line values.
  CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>> ini(false, false, false);
  std::string strContent;
  // Nothing is assigned to the members before both steps succeed, so a failed read leaves them
  // unchanged.
  if (!vek::CFileUtil::ReadFullFile(strPath, strContent, kMaxSettingsSize) ||
      ini.LoadData(strContent) < 0) {
    vek::CLogMessage::GetInstance()->WriteLogMessage("Read Crack Cfg Fail", vek::VEK_LOG_ERROR);
    return false;  // the defaults stay
  }
  m_nRdpWarnCount = static_cast<int>(
      vek::CStringUtil::StringToInt(ini.GetValue("", "rdp_warn_count", "6"), nullptr, 10));
  m_bCreateRdpKey =
      vek::CStringUtil::StringToInt(ini.GetValue("", "create_rdp_key", "0"), nullptr, 10) != 0;
  TakeSshdTags(ini.GetValue("", kSshdTagsKey, ""), m_vecSshdTags);
  return true;
}

int CCrackConfig::GetRdpWarnCount() { return m_nRdpWarnCount; }

bool CCrackConfig::GetEnableRdpKey() { return m_bCreateRdpKey; }
