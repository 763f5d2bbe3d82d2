#include "EventCheck/SyslogHeader.h"

#include <cstdint>
#include <cstdio>

#include "vek/TimeUtil.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

size_t SkipBlanks(const std::string& strLine, size_t nPos) {
  while (nPos < strLine.size() && IsBlank(strLine[nPos])) ++nPos;
  return nPos;
}

size_t SkipToken(const std::string& strLine, size_t nPos) {
  while (nPos < strLine.size() && !IsBlank(strLine[nPos])) ++nPos;
  return nPos;
}

// `nCount` digits at `nPos`, as a number.
bool ReadNumber(const std::string& strLine, size_t nPos, int nCount, int& nValue) {
  if (nPos + nCount > strLine.size()) return false;
  int nResult = 0;
  for (int i = 0; i < nCount; ++i) {
    char c = strLine[nPos + i];
    if (!IsDigit(c)) return false;
    nResult = nResult * 10 + (c - '0');
  }
  nValue = nResult;
  return true;
}

size_t SkipFraction(const std::string& strLine, size_t nPos) {
  if (nPos + 1 < strLine.size() && strLine[nPos] == '.' && IsDigit(strLine[nPos + 1])) {
    nPos += 2;
    while (nPos < strLine.size() && IsDigit(strLine[nPos])) ++nPos;
  }
  return nPos;
}

bool IsLeapYear(int nYear) { return (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0; }

int DaysInMonth(int nYear, int nMonth) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return nMonth == 2 && IsLeapYear(nYear) ? 29 : kDays[nMonth - 1];
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int nYear, int nMonth, int nDay) {
  int64_t nY = nYear - (nMonth <= 2 ? 1 : 0);
  int64_t nEra = (nY >= 0 ? nY : nY - 399) / 400;
  int64_t nYearOfEra = nY - nEra * 400;
  int64_t nDayOfYear = (153 * (nMonth > 2 ? nMonth - 3 : nMonth + 9) + 2) / 5 + nDay - 1;
  int64_t nDayOfEra = nYearOfEra * 365 + nYearOfEra / 4 - nYearOfEra / 100 + nDayOfYear;
  return nEra * 146097 + nDayOfEra - 719468;
}

// "Mmm dd HH:MM:SS" with an optional fraction at `nPos`; `nEnd` is set past
// the fraction. The day may be padded with a blank or a "0", or not at all.
bool ParseClassicStamp(const std::string& strLine, size_t nPos, stSyslogHeader& header,
                       size_t& nEnd) {
  if (nPos + 3 > strLine.size()) return false;
  bool bMonth = false;
  for (const char* pszMonth : kMonths) {
    if (Lower(strLine[nPos]) == Lower(pszMonth[0]) &&
        Lower(strLine[nPos + 1]) == Lower(pszMonth[1]) &&
        Lower(strLine[nPos + 2]) == Lower(pszMonth[2])) {
      bMonth = true;
      break;
    }
  }
  if (!bMonth) return false;
  size_t nDay = nPos + 3;
  while (nDay < strLine.size() && strLine[nDay] == ' ' && nDay - (nPos + 3) < 2) ++nDay;
  if (nDay == nPos + 3) return false;
  size_t nTime = nDay;
  while (nTime < strLine.size() && IsDigit(strLine[nTime]) && nTime - nDay < 2) ++nTime;
  if (nTime == nDay || nTime >= strLine.size() || strLine[nTime] != ' ') return false;
  ++nTime;
  int nValue = 0;
  if (!ReadNumber(strLine, nTime, 2, nValue) || nTime + 8 > strLine.size() ||
      strLine[nTime + 2] != ':' || !ReadNumber(strLine, nTime + 3, 2, nValue) ||
      strLine[nTime + 5] != ':' || !ReadNumber(strLine, nTime + 6, 2, nValue)) {
    return false;
  }
  header.eStamp = stSyslogHeader::kClassicStamp;
  header.nStampBegin = static_cast<int>(nPos);
  header.nStampEnd = static_cast<int>(nTime + 8);
  nEnd = SkipFraction(strLine, nTime + 8);
  return true;
}

// A date and time as read, with the zone's offset in minutes east of UTC
// when `bZoned`: false, with `header` untouched, for a date or time that does
// not exist.
bool SetDatedStamp(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond,
                   bool bZoned, long nOffsetMinutes, stSyslogHeader& header) {
  if (nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > DaysInMonth(nYear, nMonth) || nHour > 23 ||
      nMinute > 59 || nSecond > 60) {
    return false;
  }
  header.nYear = nYear;
  header.nMonth = nMonth;
  header.nDay = nDay;
  header.nHour = nHour;
  header.nMinute = nMinute;
  header.nSecond = nSecond;
  if (bZoned) {
    header.eStamp = stSyslogHeader::kZonedStamp;
    int64_t nSeconds = DaysFromCivil(nYear, nMonth, nDay) * 86400 + nHour * 3600 + nMinute * 60 +
                       nSecond - nOffsetMinutes * 60;
    header.tInstant = static_cast<time_t>(nSeconds);
  } else {
    header.eStamp = stSyslogHeader::kLocalStamp;
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction and an optional zone ("Z",
// "+HH:MM", "+HHMM") at `nPos`; `nEnd` is set past it.
bool ParseDatedStamp(const std::string& strLine, size_t nPos, stSyslogHeader& header,
                     size_t& nEnd) {
  int nYear = 0, nMonth = 0, nDay = 0, nHour = 0, nMinute = 0, nSecond = 0;
  if (!ReadNumber(strLine, nPos, 4, nYear) || nPos + 19 > strLine.size() ||
      strLine[nPos + 4] != '-' || !ReadNumber(strLine, nPos + 5, 2, nMonth) ||
      strLine[nPos + 7] != '-' || !ReadNumber(strLine, nPos + 8, 2, nDay) ||
      (strLine[nPos + 10] != 'T' && strLine[nPos + 10] != 't') ||
      !ReadNumber(strLine, nPos + 11, 2, nHour) || strLine[nPos + 13] != ':' ||
      !ReadNumber(strLine, nPos + 14, 2, nMinute) || strLine[nPos + 16] != ':' ||
      !ReadNumber(strLine, nPos + 17, 2, nSecond)) {
    return false;
  }
  size_t nZone = SkipFraction(strLine, nPos + 19);
  long nOffset = 0;
  bool bZoned = false;
  if (nZone < strLine.size() && (strLine[nZone] == 'Z' || strLine[nZone] == 'z')) {
    bZoned = true;
    nEnd = nZone + 1;
  } else if (nZone < strLine.size() && (strLine[nZone] == '+' || strLine[nZone] == '-')) {
    int nZoneHour = 0, nZoneMinute = 0;
    size_t nMinutes = nZone + 3;
    if (nMinutes < strLine.size() && strLine[nMinutes] == ':') ++nMinutes;
    if (!ReadNumber(strLine, nZone + 1, 2, nZoneHour) ||
        !ReadNumber(strLine, nMinutes, 2, nZoneMinute) || nZoneHour > 23 || nZoneMinute > 59) {
      return false;
    }
    nOffset = nZoneHour * 60 + nZoneMinute;
    if (strLine[nZone] == '-') nOffset = -nOffset;
    bZoned = true;
    nEnd = nMinutes + 2;
  } else {
    nEnd = nZone;
  }
  return SetDatedStamp(nYear, nMonth, nDay, nHour, nMinute, nSecond, bZoned, nOffset, header);
}

// A tag "PROGRAM[PID]:" or "PROGRAM:" at `nPos`. With `bStrict` it must
// also carry a process id or be followed by a blank, so that a host name
// with colons (an IPv6 address) is not taken for a tag.
bool ParseTagAt(const std::string& strLine, size_t nPos, bool bStrict, stSyslogHeader& header) {
  size_t nEnd = nPos;
  while (nEnd < strLine.size() && !IsBlank(strLine[nEnd]) && strLine[nEnd] != '[' &&
         strLine[nEnd] != ':') {
    ++nEnd;
  }
  if (nEnd == nPos || nEnd >= strLine.size()) return false;
  size_t nColon = nEnd;
  size_t nPidBegin = 0;
  size_t nPidEnd = 0;
  if (strLine[nEnd] == '[') {
    nPidBegin = nEnd + 1;
    nPidEnd = nPidBegin;
    while (nPidEnd < strLine.size() && !IsBlank(strLine[nPidEnd]) && strLine[nPidEnd] != ']') {
      ++nPidEnd;
    }
    if (nPidEnd == nPidBegin || nPidEnd + 1 >= strLine.size() || strLine[nPidEnd] != ']') {
      return false;
    }
    nColon = nPidEnd + 1;
  }
  if (strLine[nColon] != ':') return false;
  if (bStrict && nPidEnd == 0 && (nColon + 1 >= strLine.size() || !IsBlank(strLine[nColon + 1]))) {
    return false;
  }
  header.nProgramBegin = static_cast<int>(nPos);
  header.nProgramEnd = static_cast<int>(nEnd);
  if (nPidEnd != 0) {
    header.nPidBegin = static_cast<int>(nPidBegin);
    header.nPidEnd = static_cast<int>(nPidEnd);
  }
  header.nMessage = static_cast<int>(SkipBlanks(strLine, nColon + 1));
  return true;
}

// "authpriv.info" and the like, as busybox syslogd writes before the tag.
bool IsFacilityLevel(const std::string& strLine, size_t nPos, size_t nEnd) {
  size_t nDot = nPos;
  while (nDot < nEnd && strLine[nDot] != '.') ++nDot;
  if (nDot == nPos || nDot + 1 >= nEnd) return false;
  for (size_t i = nPos; i < nEnd; ++i) {
    char c = Lower(strLine[i]);
    bool bLetter = c >= 'a' && c <= 'z';
    if (i == nDot) continue;
    if (!bLetter && !(i < nDot && IsDigit(c))) return false;
  }
  return true;
}

// What follows the stamp of the classic and rfc3339 layouts: a host, an
// optional facility and level, and the tag. A line without a host has the
// tag right after the stamp.
bool ParseHostAndTag(const std::string& strLine, size_t nPos, stSyslogHeader& header) {
  if (nPos >= strLine.size() || !IsBlank(strLine[nPos])) return false;
  size_t nHost = SkipBlanks(strLine, nPos);
  size_t nHostEnd = SkipToken(strLine, nHost);
  if (nHostEnd == nHost) return false;
  size_t nNext = SkipBlanks(strLine, nHostEnd);
  bool bTag = nNext > nHostEnd && ParseTagAt(strLine, nNext, false, header);
  if (!bTag && nNext > nHostEnd) {
    size_t nNextEnd = SkipToken(strLine, nNext);
    if (IsFacilityLevel(strLine, nNext, nNextEnd)) {
      size_t nTag = SkipBlanks(strLine, nNextEnd);
      bTag = nTag > nNextEnd && ParseTagAt(strLine, nTag, false, header);
    }
  }
  if (!bTag) return ParseTagAt(strLine, nHost, true, header);
  header.nHostBegin = static_cast<int>(nHost);
  header.nHostEnd = static_cast<int>(nHostEnd);
  return true;
}

// One space-separated field of an rfc5424 header at `nPos`: sets its end
// and moves past the space that ends it.
bool ParseField(const std::string& strLine, size_t& nPos, size_t& nEnd) {
  nEnd = nPos;
  while (nEnd < strLine.size() && strLine[nEnd] != ' ') ++nEnd;
  if (nEnd == nPos || nEnd >= strLine.size()) return false;
  nPos = nEnd + 1;
  return true;
}

// The structured data of an rfc5424 header at `nPos`: "-" or one or more
// "[ID NAME="VALUE" ...]" elements, whose values may hold '\"', '\]' and
// '\\'. `nPos` is moved past it.
bool SkipStructuredData(const std::string& strLine, size_t& nPos) {
  if (nPos < strLine.size() && strLine[nPos] == '-') {
    ++nPos;
    return true;
  }
  if (nPos >= strLine.size() || strLine[nPos] != '[') return false;
  while (nPos < strLine.size() && strLine[nPos] == '[') {
    bool bQuoted = false;
    size_t i = nPos + 1;
    for (; i < strLine.size(); ++i) {
      char c = strLine[i];
      if (bQuoted && c == '\\') {
        ++i;
      } else if (c == '"') {
        bQuoted = !bQuoted;
      } else if (!bQuoted && c == ']') {
        break;
      }
    }
    if (i >= strLine.size()) return false;
    nPos = i + 1;
  }
  return true;
}

bool IsNil(const std::string& strLine, size_t nBegin, size_t nEnd) {
  return nEnd == nBegin + 1 && strLine[nBegin] == '-';
}

// "1 STAMP HOST APP PROCID MSGID SD MSG" at `nPos`, the version included.
bool ParseRfc5424(const std::string& strLine, size_t nPos, stSyslogHeader& header) {
  nPos += 2;
  if (nPos < strLine.size() && strLine[nPos] == '-') {
    ++nPos;
  } else {
    size_t nEnd = 0;
    if (!ParseDatedStamp(strLine, nPos, header, nEnd)) return false;
    nPos = nEnd;
  }
  if (nPos >= strLine.size() || strLine[nPos] != ' ') return false;
  ++nPos;
  size_t nHost = nPos;
  size_t nHostEnd = 0;
  if (!ParseField(strLine, nPos, nHostEnd)) return false;
  size_t nEnd = 0;
  size_t nApp = nPos;
  size_t nAppEnd = 0;
  if (!ParseField(strLine, nPos, nAppEnd)) return false;
  size_t nProcId = nPos;
  size_t nProcIdEnd = 0;
  if (!ParseField(strLine, nPos, nProcIdEnd)) return false;
  if (!ParseField(strLine, nPos, nEnd)) return false;  // message id
  if (!SkipStructuredData(strLine, nPos)) return false;
  if (nPos < strLine.size()) {
    if (strLine[nPos] != ' ') return false;
    ++nPos;
    if (strLine.compare(nPos, 3, kByteOrderMark) == 0) nPos += 3;
  }
  if (!IsNil(strLine, nHost, nHostEnd)) {
    header.nHostBegin = static_cast<int>(nHost);
    header.nHostEnd = static_cast<int>(nHostEnd);
  }
  if (!IsNil(strLine, nApp, nAppEnd)) {
    header.nProgramBegin = static_cast<int>(nApp);
    header.nProgramEnd = static_cast<int>(nAppEnd);
  }
  if (!IsNil(strLine, nProcId, nProcIdEnd)) {
    header.nPidBegin = static_cast<int>(nProcId);
    header.nPidEnd = static_cast<int>(nProcIdEnd);
  }
  header.nMessage = static_cast<int>(SkipBlanks(strLine, nPos));
  header.eLayout = stSyslogHeader::kRfc5424;
  return true;
}

}  // namespace

void ParseSyslogHeader(const std::string& strLine, stSyslogHeader& header) {
  size_t nPos = SkipBlanks(strLine, 0);
  // A priority as a syslog daemon receives it, kept by some templates.
  if (nPos < strLine.size() && strLine[nPos] == '<') {
    size_t nDigits = nPos + 1;
    while (nDigits < strLine.size() && IsDigit(strLine[nDigits]) && nDigits - nPos <= 3) {
      ++nDigits;
    }
    if (nDigits > nPos + 1 && nDigits < strLine.size() && strLine[nDigits] == '>') {
      nPos = nDigits + 1;
    }
  }
  if (nPos + 1 < strLine.size() && strLine[nPos] == '1' && strLine[nPos + 1] == ' ') {
    ParseRfc5424(strLine, nPos, header);
    return;
  }
  size_t nEnd = 0;
  if (ParseDatedStamp(strLine, nPos, header, nEnd)) {
    if (ParseHostAndTag(strLine, nEnd, header)) header.eLayout = stSyslogHeader::kRfc3339;
  } else if (ParseClassicStamp(strLine, nPos, header, nEnd)) {
    if (ParseHostAndTag(strLine, nEnd, header)) header.eLayout = stSyslogHeader::kClassic;
  }
}

bool SetJournalStamp(const vek::CJournalEntry::stStampTime& time, stSyslogHeader& header) {
  // The year as "%04d" writes it, the offset as "+HH:MM": what the reader
  // takes of those.
  if (time.nYear < 0 || time.nYear > 9999) return false;
  const long nOffset = time.OffsetMinutes();
  if (nOffset <= -24 * 60 || nOffset >= 24 * 60) return false;
  return SetDatedStamp(time.nYear, time.nMonth, time.nDay, time.nHour, time.nMinute, time.nSecond,
                       true, nOffset, header);
}

bool ParseTagBefore(const std::string& strLine, int nColon, stSyslogHeader& header) {
  if (nColon <= 0 || static_cast<size_t>(nColon) > strLine.size()) return false;
  size_t nBegin = static_cast<size_t>(nColon);
  while (nBegin > 0 && !IsBlank(strLine[nBegin - 1])) --nBegin;
  stSyslogHeader tag;
  if (!ParseTagAt(strLine, nBegin, false, tag)) return false;
  // The tag must end at this colon, not at an earlier one.
  int nTagEnd = tag.nPidEnd >= 0 ? tag.nPidEnd + 1 : tag.nProgramEnd;
  if (nTagEnd != nColon) return false;
  header.nProgramBegin = tag.nProgramBegin;
  header.nProgramEnd = tag.nProgramEnd;
  header.nPidBegin = tag.nPidBegin;
  header.nPidEnd = tag.nPidEnd;
  return true;
}

bool GetClassicStamp(const std::string& strLine, const stSyslogHeader& header,
                     std::string& strStamp) {
  char szStamp[32];
  switch (header.eStamp) {
    case stSyslogHeader::kNoStamp:
      return false;
    case stSyslogHeader::kClassicStamp:
      strStamp.assign(strLine, header.nStampBegin, header.nStampEnd - header.nStampBegin);
      return true;
    case stSyslogHeader::kZonedStamp: {
      vek::CTimeUtil local(header.tInstant);
      snprintf(szStamp, sizeof(szStamp), "%s %2d %02d:%02d:%02d", kMonths[local.GetMonth() - 1],
               local.GetDayOfMonth(), local.GetHour(), local.GetMinute(), local.GetSecond());
      break;
    }
    case stSyslogHeader::kLocalStamp:
      snprintf(szStamp, sizeof(szStamp), "%s %2d %02d:%02d:%02d", kMonths[header.nMonth - 1],
               header.nDay, header.nHour, header.nMinute, header.nSecond);
      break;
  }
  strStamp.assign(szStamp);
  return true;
}
