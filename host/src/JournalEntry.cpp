/*
 * Turns a journal entry into a line of syslog text: local time with microseconds and zone offset,
 * host name, identifier, process id if there is one, and message. Control bytes in the message are
 * escaped on the way, so a line break in it does not split the line.
 */
#include "vek/JournalEntry.h"

#include <cstdio>
#include <ctime>

namespace vek {

namespace {

const uint64_t kUsecPerSecond = 1000000;
// Stamps beyond the year 9999 would not keep the layout.
const uint64_t kMaxRealtimeUsec = 253402300799ull * kUsecPerSecond;

bool IsPlainWord(const std::string& strText) {
  if (strText.empty()) return false;
  // As unsigned char, the bytes of UTF-8 letters lie above the space and pass; as signed char they
  // would be refused as control bytes.
  for (unsigned char c : strText) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

CJournalEntry::stStampTime CJournalEntry::StampTime(uint64_t nRealtimeUsec) {
  if (nRealtimeUsec > kMaxRealtimeUsec) nRealtimeUsec = kMaxRealtimeUsec;
  time_t tSeconds = static_cast<time_t>(nRealtimeUsec / kUsecPerSecond);
  struct tm tmLocal;
  // If the local time cannot be worked out, the fields fall back to the start of 1970 in UTC.
  if (localtime_r(&tSeconds, &tmLocal) == nullptr) {
    tSeconds = 0;
    gmtime_r(&tSeconds, &tmLocal);
  }
  stStampTime time;
  time.nYear = tmLocal.tm_year + 1900;
  time.nMonth = tmLocal.tm_mon + 1;
  time.nDay = tmLocal.tm_mday;
  time.nHour = tmLocal.tm_hour;
  time.nMinute = tmLocal.tm_min;
  time.nSecond = tmLocal.tm_sec;
  time.nMicros = static_cast<unsigned>(nRealtimeUsec % kUsecPerSecond);
  time.nOffsetSeconds = tmLocal.tm_gmtoff;
  return time;
}

std::string CJournalEntry::ToSyslogLine() const {
  const stStampTime time = StampTime(m_nRealtimeUsec);
  // The sign is printed on its own, so the offset is made positive first: -210 minutes gives
  // "-03:30".
  const long nOffset = time.OffsetMinutes() < 0 ? -time.OffsetMinutes() : time.OffsetMinutes();
  char szStamp[64];
  snprintf(szStamp, sizeof(szStamp), "%04d-%02d-%02dT%02d:%02d:%02d.%06u%c%02ld:%02ld", time.nYear,
           time.nMonth, time.nDay, time.nHour, time.nMinute, time.nSecond, time.nMicros,
           time.nOffsetSeconds < 0 ? '-' : '+', nOffset / 60, nOffset % 60);
  std::string strLine = szStamp;
  const std::string& strHost = SyslogHostName();
  // The 8 covers the six separator bytes; escapes in the message can still make the string grow.
  strLine.reserve(strLine.size() + strHost.size() + m_strIdentifier.size() + m_strPid.size() +
                  m_strMessage.size() + 8);
  strLine += ' ';
  strLine += strHost;
  strLine += ' ';
  strLine += m_strIdentifier;
  if (!m_strPid.empty()) {
    strLine += '[';
    strLine += m_strPid;
    strLine += ']';
  }
  strLine += ": ";
  AppendPrintableMessage(strLine);
  return strLine;
}

std::string CJournalEntry::PrintableMessage() const {
  std::string strMessage;
  strMessage.reserve(m_strMessage.size());
  AppendPrintableMessage(strMessage);
  return strMessage;
}

void CJournalEntry::AppendPrintableMessage(std::string& strOut) const {
  for (unsigned char c : m_strMessage) {
    // A line feed becomes "#012" and a tab "#011".
    if (c < ' ' || c == 0x7f) {
      char szEscape[8];
      snprintf(szEscape, sizeof(szEscape), "#%03o", c);
      strOut += szEscape;
    } else {
      strOut += static_cast<char>(c);
    }
  }
}

const std::string& CJournalEntry::SyslogHostName() const {
  // Static because a reference to it is returned.
  static const std::string kLocalHost = "localhost";
  return IsPlainWord(m_strHostName) ? m_strHostName : kLocalHost;
}

}  // namespace vek
