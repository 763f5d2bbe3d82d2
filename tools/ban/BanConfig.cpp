/*
 * Turns the [ban] section of an INI file into checked settings. ReadBanConfig loads the text once
 * and gives it to two readers: SimpleIni supplies keys and values, and FindKeyLines supplies the
 * line numbers that error messages quote. Each value found passes through ApplyKey into a copy of
 * the caller's settings. The two ban times are compared once all keys are in, and only then does
 * the copy replace the caller's settings.
 */
#include "ban/BanConfig.h"

#include <cstring>
#include <map>

// The conversion the system's SimpleIni library is built with; the
// single-byte form below copies bytes as they are.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include "vek/FileUtil.h"
#include "vek/StringUtil.h"
#include "ban/BanDuration.h"

const char* const kDefaultBanConfigPath = "/etc/crackhost/crackhost.conf";

namespace {

// In bytes: 1 << 20 is 1048576, handed to the file reader as its size limit.
const long kMaxConfigSize = 1 << 20;
const char* const kSection = "ban";
// Must stay in lower case, because file keys are lowered before they are compared with these. A
// new setting needs an entry here and a branch in ApplyKey; with the entry alone, its value would
// be accepted and dropped.
const char* const kKeys[] = {"maxretry", "findtime",    "bantime",     "bantime_max",
                             "ignoreip", "ipv4_prefix", "ipv6_prefix", "dry_run"};

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass through
// unchanged.
std::string Lower(std::string strText) {
  for (char& c : strText) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return strText;
}

// Where each key of section [ban] stands: the line of its last occurrence,
// which is the one SimpleIni keeps. Lines of the section that are no
// "KEY = VALUE" go to `nBadLine` (the first one; 0 when none).
struct stKeyLines {
  std::map<std::string, int> mapLines;  // lower-case key → line number
  int nBadLine = 0;
};

// A second, simpler scan of the same text, used for positions and malformed lines but not for
// values. Its idea of sections, comments and key names has to agree with SimpleIni's, or an error
// would quote the wrong line.
stKeyLines FindKeyLines(const std::string& strContent) {
  stKeyLines lines;
  bool bInSection = false;
  int nLine = 0;
  for (const std::string& strRaw : vek::CStringUtil::stringSplit(strContent, "\n", true)) {
    ++nLine;
    std::string strText = vek::CStringUtil::stringTrimmed(strRaw);
    // A byte order mark would hide a '[' or a comment sign at the start of the first line, so it
    // is cut off before those tests.
    if (nLine == 1 && strText.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      strText = vek::CStringUtil::stringTrimmed(strText.substr(3));
    }
    if (strText.empty() || strText[0] == ';' || strText[0] == '#') continue;
    if (strText[0] == '[') {
      // For "[ban]" nEnd is 4, so three characters are taken from position 1. Without a closing
      // bracket the rest of the line is the name.
      size_t nEnd = strText.find(']');
      std::string strName = vek::CStringUtil::stringTrimmed(
          strText.substr(1, nEnd == std::string::npos ? std::string::npos : nEnd - 1));
      bInSection = Lower(strName) == kSection;
      continue;
    }
    if (!bInSection) continue;
    size_t nEquals = strText.find('=');
    if (nEquals == std::string::npos) {
      if (lines.nBadLine == 0) lines.nBadLine = nLine;
      continue;
    }
    // Assigning overwrites an earlier occurrence, so the last line of a repeated key wins.
    lines.mapLines[Lower(vek::CStringUtil::stringTrimmed(strText.substr(0, nEquals)))] = nLine;
  }
  return lines;
}

// Both bounds are inclusive, and `nResult` is written only on success.
bool ParseWhole(const std::string& strValue, long nMin, long nMax, long& nResult) {
  bool bOk = false;
  long nValue = vek::CStringUtil::StringToInt(strValue, &bOk, 10);
  // No sign: StringToInt takes one, a setting does not.
  if (!bOk || strValue.empty() || strValue[0] == '+' || strValue[0] == '-' || nValue < nMin ||
      nValue > nMax) {
    return false;
  }
  nResult = nValue;
  return true;
}

bool ParseSwitchValue(const std::string& strValue, bool& bResult) {
  std::string strLower = Lower(strValue);
  if (strLower == "yes" || strLower == "true" || strLower == "on" || strLower == "1") {
    bResult = true;
  } else if (strLower == "no" || strLower == "false" || strLower == "off" || strLower == "0") {
    bResult = false;
  } else {
    return false;
  }
  return true;
}

// Checks one key's value into `config`. False with `strReason` set.
bool ApplyKey(const std::string& strKey, const std::string& strValue, stBanConfig& config,
              std::string& strReason) {
  // Handled before the test for an empty value, because an empty ignoreip is valid and gives an
  // empty list.
  if (strKey == "ignoreip") return ParseIgnoreList(strValue, config.vecIgnore, strReason);
  if (strValue.empty()) {
    strReason = "needs a value";
    return false;
  }
  long nValue = 0;
  if (strKey == "maxretry") {
    if (!ParseWhole(strValue, 1, kMaxMaxRetry, nValue)) {
      strReason = "want a whole number from 1 to " + std::to_string(kMaxMaxRetry) + ", not \"" +
                  strValue + "\"";
      return false;
    }
    config.nMaxRetry = static_cast<int>(nValue);
  } else if (strKey == "findtime" || strKey == "bantime" || strKey == "bantime_max") {
    // The three durations share one parser and its limits; how bantime and bantime_max relate is
    // checked in ReadBanConfig, once both are known.
    if (!ParseBanDuration(strValue, nValue, strReason)) return false;
    if (strKey == "findtime") config.nFindTime = nValue;
    if (strKey == "bantime") config.nBanTime = nValue;
    if (strKey == "bantime_max") config.nBanTimeMax = nValue;
  } else if (strKey == "ipv4_prefix" || strKey == "ipv6_prefix") {
    bool bIpv4 = strKey == "ipv4_prefix";
    long nMin = bIpv4 ? kMinIpv4Prefix : kMinIpv6Prefix;
    long nMax = bIpv4 ? 32 : 128;
    if (!ParseWhole(strValue, nMin, nMax, nValue)) {
      strReason = "want a prefix length from " + std::to_string(nMin) + " to " +
                  std::to_string(nMax) + ", not \"" + strValue + "\"";
      return false;
    }
    (bIpv4 ? config.nIpv4Prefix : config.nIpv6Prefix) = static_cast<int>(nValue);
  } else if (strKey == "dry_run") {
    if (!ParseSwitchValue(strValue, config.bDryRun)) {
      strReason = "want yes or no, not \"" + strValue + "\"";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseIgnoreList(const std::string& strValue, std::vector<CNetPrefix>& vecPrefixes,
                     std::string& strError) {
  std::vector<CNetPrefix> vecRead;
  std::string strEntry;
  for (size_t i = 0; i <= strValue.size(); ++i) {
    char c = i < strValue.size() ? strValue[i] : ' ';
    if (c != ' ' && c != '\t' && c != ',') {
      strEntry += c;
      continue;
    }
    // Separators in a row, such as a comma and a blank, leave nothing to parse between them.
    if (strEntry.empty()) continue;
    CNetPrefix prefix;
    if (!CNetPrefix::Parse(strEntry, prefix)) {
      strError = "not an address or prefix: \"" + strEntry + "\"";
      return false;
    }
    vecRead.push_back(prefix);
    strEntry.clear();
  }
  // Handed over only when every entry was good, so a failure leaves the caller's list as it was.
  vecPrefixes = vecRead;
  return true;
}

bool ReadBanConfig(const std::string& strPath, bool bMustExist, stBanConfig& config, bool& bFound,
                   std::string& strError) {
  bFound = false;
  std::string strContent;
  bool bMissing = false;
  std::string strWhy;
  if (!vek::CFileUtil::ReadOperatorFile(strPath, kMaxConfigSize, strContent, bMissing, strWhy)) {
    // An absent optional file counts as success with `bFound` false and `config` untouched. Other
    // read failures are errors even when the file is optional.
    if (bMissing && !bMustExist) return true;
    strError = "cannot read configuration file " + strPath + ": " + strWhy;
    return false;
  }
  bFound = true;
  // Single-byte form: no UTF-8 conversion, no repeated keys, no multi-line values.
  CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>> ini(false, false, false);
  // SimpleIni reports errors as negative values; zero and above mean that the text was loaded.
  if (ini.LoadData(strContent) < 0) {
    strError = "cannot read configuration file " + strPath + ": not an INI file";
    return false;
  }
  stKeyLines lines = FindKeyLines(strContent);
  auto Fail = [&](int nLine, const std::string& strReason) {
    strError = strPath + ":" + std::to_string(nLine) + ": " + strReason;
    return false;
  };
  // Comes before the key checks, which see only what SimpleIni recognised as keys.
  if (lines.nBadLine != 0) return Fail(lines.nBadLine, "not a KEY = VALUE line in [ban]");

  CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>>::TNamesDepend keys;
  ini.GetAllKeys(kSection, keys);
  for (const auto& key : keys) {
    // Lowered to match both kKeys and the keys of mapLines; the message below still shows the key
    // as SimpleIni returns it.
    std::string strKey = Lower(key.pItem);
    bool bKnown = false;
    for (const char* pszKnown : kKeys) bKnown = bKnown || strKey == pszKnown;
    if (!bKnown) {
      std::string strKnown;
      for (const char* pszKnown : kKeys)
        strKnown += (strKnown.empty() ? "" : ", ") + std::string(pszKnown);
      return Fail(lines.mapLines[strKey], "unknown key \"" + std::string(key.pItem) +
                                              "\" in [ban] (known: " + strKnown + ")");
    }
  }
  // Starting from the caller's values keeps those of absent keys. Working on a copy means that an
  // error in a late key leaves no earlier key applied.
  stBanConfig read = config;
  // Goes in the order of kKeys, not of the file, so with several bad values the one reported need
  // not be the topmost.
  for (const char* pszKey : kKeys) {
    const char* pszValue = ini.GetValue(kSection, pszKey, nullptr);
    if (pszValue == nullptr) continue;
    std::string strReason;
    if (!ApplyKey(pszKey, vek::CStringUtil::stringTrimmed(pszValue), read, strReason)) {
      return Fail(lines.mapLines[pszKey], std::string(pszKey) + ": " + strReason);
    }
  }
  // Possible only after all keys are read, since either time may come from the file or from the
  // caller's values. With the default maximum of one week, a file that sets just "bantime = 2w"
  // fails here.
  if (read.nBanTimeMax < read.nBanTime) {
    // Picks a key that has a line to point at: when bantime_max is not in the file, the bantime
    // line is the one to blame.
    std::string strKey = lines.mapLines.count("bantime_max") ? "bantime_max" : "bantime";
    return Fail(lines.mapLines[strKey],
                strKey + ": bantime_max (" + FormatBanDuration(read.nBanTimeMax) +
                    ") is shorter than bantime (" + FormatBanDuration(read.nBanTime) + ")");
  }
  config = read;
  return true;
}
