/*
 * Converts between duration text and seconds. The reader takes a single number with at most one
 * unit, while the writer may give two units, so output such as "1h 30m" cannot be read back.
 */
#include "ban/BanDuration.h"

#include "vek/StringUtil.h"

bool ParseBanDuration(const std::string& strText, long& nSeconds, std::string& strError) {
  std::string strValue = vek::CStringUtil::stringTrimmed(strText);
  size_t nDigits = 0;
  while (nDigits < strValue.size() && strValue[nDigits] >= '0' && strValue[nDigits] <= '9') {
    ++nDigits;
  }
  // Twelve digits at most keep the number within a 64-bit long when it is converted below.
  if (nDigits == 0 || nDigits > 12) {
    strError = "not a duration: \"" + strValue + "\" (want seconds, or a number and s, m, h, d, w)";
    return false;
  }
  long nUnit = 0;
  // Everything after the digits must be the unit, so "10 m", "10M" and "1h30m" are all refused.
  std::string strUnit = strValue.substr(nDigits);
  if (strUnit.empty() || strUnit == "s") {
    nUnit = 1;
  } else if (strUnit == "m") {
    nUnit = 60;
  } else if (strUnit == "h") {
    nUnit = 3600;
  } else if (strUnit == "d") {
    nUnit = 86400;
  } else if (strUnit == "w") {
    nUnit = 7 * 86400;
  } else {
    strError = "not a duration: \"" + strValue + "\" (want seconds, or a number and s, m, h, d, w)";
    return false;
  }
  long nCount = vek::CStringUtil::StringToInt(strValue.substr(0, nDigits), nullptr, 10);
  if (nCount == 0) {
    strError = "a duration of zero: \"" + strValue + "\"";
    return false;
  }
  // Dividing the limit instead of multiplying the count avoids overflow. For weeks the quotient is
  // 52, so 52w passes and 53w fails; for days it is 364.
  if (nCount > kMaxBanDurationSeconds / nUnit) {
    strError = "duration \"" + strValue + "\" is longer than 52w";
    return false;
  }
  nSeconds = nCount * nUnit;
  return true;
}

std::string FormatBanDuration(long nSeconds) {
  if (nSeconds <= 0) return "0s";
  static const struct {
    long nSeconds;
    const char* pszUnit;
  } kUnits[] = {{7 * 86400, "w"}, {86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}};
  std::string strText;
  int nShown = 0;
  for (const auto& unit : kUnits) {
    long nCount = nSeconds / unit.nSeconds;
    if (nCount == 0) {
      if (nShown > 0) break;  // "1h 5s" would hide the minutes between
      continue;
    }
    if (!strText.empty()) strText += ' ';
    strText += std::to_string(nCount) + unit.pszUnit;
    nSeconds -= nCount * unit.nSeconds;
    // The rest is cut off, not rounded: 93784 seconds are 1d 2h 3m 4s and come out as "1d 2h".
    if (++nShown == 2) break;
  }
  return strText;
}
