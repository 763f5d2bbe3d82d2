#include "vek/JournalEntry.h"

#include <cstdio>
#include <ctime>

namespace vek {

namespace {

const uint64_t kUsecPerSecond = 1000000;
// Stamps beyond the year 9999 would not keep the layout.
const uint64_t kMaxRealtimeUsec = 253402300799ull * kUsecPerSecond;

std::string LocalStamp(uint64_t nRealtimeUsec) {
  if (nRealtimeUsec > kMaxRealtimeUsec) nRealtimeUsec = kMaxRealtimeUsec;
  time_t tSeconds = static_cast<time_t>(nRealtimeUsec / kUsecPerSecond);
  unsigned nMicros = static_cast<unsigned>(nRealtimeUsec % kUsecPerSecond);
  struct tm tmLocal;
  if (localtime_r(&tSeconds, &tmLocal) == nullptr) {
    tSeconds = 0;
    gmtime_r(&tSeconds, &tmLocal);
  }
  long nOffset = tmLocal.tm_gmtoff;
  char cSign = nOffset < 0 ? '-' : '+';
  if (nOffset < 0) nOffset = -nOffset;
  char szStamp[64];
  snprintf(szStamp, sizeof(szStamp), "%04d-%02d-%02dT%02d:%02d:%02d.%06u%c%02ld:%02ld",
           tmLocal.tm_year + 1900, tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour,
           tmLocal.tm_min, tmLocal.tm_sec, nMicros, cSign, nOffset / 3600, (nOffset % 3600) / 60);
  return szStamp;
}

bool IsPlainWord(const std::string& strText) {
  if (strText.empty()) return false;
  for (unsigned char c : strText) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

std::string CJournalEntry::ToSyslogLine() const {
  std::string strLine = LocalStamp(m_nRealtimeUsec);
  strLine.reserve(strLine.size() + m_strHostName.size() + m_strIdentifier.size() + m_strPid.size() +
                  m_strMessage.size() + 8);
  strLine += ' ';
  strLine += IsPlainWord(m_strHostName) ? m_strHostName : "localhost";
  strLine += ' ';
  strLine += m_strIdentifier;
  if (!m_strPid.empty()) {
    strLine += '[';
    strLine += m_strPid;
    strLine += ']';
  }
  strLine += ": ";
  for (unsigned char c : m_strMessage) {
    if (c < ' ' || c == 0x7f) {
      char szEscape[8];
      snprintf(szEscape, sizeof(szEscape), "#%03o", c);
      strLine += szEscape;
    } else {
      strLine += static_cast<char>(c);
    }
  }
  return strLine;
}

}  // namespace vek
