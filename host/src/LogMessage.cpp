#include "vek/LogMessage.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <charconv>

#include "vek/MutexLockUtil.h"
#include "TimerService.h"

namespace vek {

namespace {

template <typename T>
void AppendDecimal(T nValue, std::string& strOut) {
  char szDigits[24];
  std::to_chars_result result = std::to_chars(szDigits, szDigits + sizeof(szDigits), nValue);
  strOut.append(szDigits, result.ptr);
}

// Formats the conversions that log lines use most, %s, %d, %ld, %u, %lu,
// %c and %%, without flags, width or precision, as the C library would,
// straight into `strOut`. False, with `strOut` in any state, at anything
// else (a null string included), which is left to the C library.
bool FormatPlain(std::string& strOut, const char* pszFormat, va_list args) {
  strOut.clear();
  const char* pszText = pszFormat;
  for (;;) {
    const char* pszPercent = strchr(pszText, '%');
    if (pszPercent == nullptr) {
      strOut.append(pszText);
      return true;
    }
    strOut.append(pszText, static_cast<size_t>(pszPercent - pszText));
    const char* pszSpec = pszPercent + 1;
    bool bLong = *pszSpec == 'l';
    if (bLong) ++pszSpec;
    switch (*pszSpec) {
      case 's': {
        if (bLong) return false;
        const char* pszArg = va_arg(args, const char*);
        if (pszArg == nullptr) return false;
        strOut.append(pszArg);
        break;
      }
      case 'd':
        if (bLong) {
          AppendDecimal(va_arg(args, long), strOut);
        } else {
          AppendDecimal(va_arg(args, int), strOut);
        }
        break;
      case 'u':
        if (bLong) {
          AppendDecimal(va_arg(args, unsigned long), strOut);
        } else {
          AppendDecimal(va_arg(args, unsigned int), strOut);
        }
        break;
      case 'c':
        if (bLong) return false;
        strOut += static_cast<char>(va_arg(args, int));
        break;
      case '%':
        if (bLong) return false;
        strOut += '%';
        break;
      default:
        return false;
    }
    pszText = pszSpec + 1;
  }
}

// Formats into `strOut`, whose memory is reused from line to line.
void FormatInto(std::string& strOut, const char* pszFormat, va_list args) {
  va_list argsPlain;
  va_copy(argsPlain, args);
  bool bPlain = FormatPlain(strOut, pszFormat, argsPlain);
  va_end(argsPlain);
  if (bPlain) return;
  if (strOut.capacity() < 256) strOut.reserve(256);
  strOut.resize(strOut.capacity());
  va_list argsCopy;
  va_copy(argsCopy, args);
  int nLen = vsnprintf(&strOut[0], strOut.size() + 1, pszFormat, argsCopy);
  va_end(argsCopy);
  if (nLen < 0) {
    strOut.clear();
    return;
  }
  if (static_cast<size_t>(nLen) > strOut.size()) {
    strOut.resize(static_cast<size_t>(nLen));
    vsnprintf(&strOut[0], strOut.size() + 1, pszFormat, args);
  }
  strOut.resize(static_cast<size_t>(nLen));
}

void WriteToStderr(int nLevel, const std::string& strFile, int nLine, const std::string& strText,
                   std::string& strOut) {
  long long nWallMs = CTimerService::Instance()->NowWallMs();
  time_t tSeconds = static_cast<time_t>(nWallMs / 1000);
  struct tm tmLocal = {};
  localtime_r(&tSeconds, &tmLocal);
  char szStamp[64];
  size_t nStamp = strftime(szStamp, sizeof(szStamp), "%Y-%m-%d %H:%M:%S", &tmLocal);
  snprintf(szStamp + nStamp, sizeof(szStamp) - nStamp, ".%03d L%d ",
           static_cast<int>(nWallMs % 1000), nLevel);
  strOut = szStamp;
  if (!strFile.empty()) {
    strOut += strFile;
    strOut += ':';
    strOut += std::to_string(nLine);
    strOut += ' ';
  }
  strOut += strText;
  strOut += '\n';
  fwrite(strOut.data(), 1, strOut.size(), stderr);
}

}  // namespace

CLogMessage::CLogMessage() : m_nMaxLevel(VEK_LOG_INFO) {}

CLogMessage* CLogMessage::GetInstance() {
  // Never deleted, so static destructors and late threads can still log.
  static CLogMessage* const s_pInstance = new CLogMessage();
  return s_pInstance;
}

void CLogMessage::log(VekLogLevel eLevel, const char* pszFile, int nLine, const char* pszFormat,
                      ...) {
  if (pszFormat == nullptr) return;
  CMutexLockUtil guard(&m_lock);
  if (static_cast<int>(eLevel) > m_nMaxLevel) return;
  // Formatted once, under the lock, into memory kept from line to line.
  va_list args;
  va_start(args, pszFormat);
  FormatInto(m_strText, pszFormat, args);
  va_end(args);
  m_strFile.assign(pszFile != nullptr ? pszFile : "");
  EmitLocked(eLevel, m_strFile, nLine, m_strText);
}

void CLogMessage::WriteLogMessage(const std::string& strText, VekLogLevel eLevel) {
  CMutexLockUtil guard(&m_lock);
  if (static_cast<int>(eLevel) > m_nMaxLevel) return;
  m_strFile.clear();
  EmitLocked(eLevel, m_strFile, 0, strText);
}

void CLogMessage::SetMaxLevel(int nLevel) {
  CMutexLockUtil guard(&m_lock);
  m_nMaxLevel = nLevel;
}

int CLogMessage::GetMaxLevel() const {
  CMutexLockUtil guard(&m_lock);
  return m_nMaxLevel;
}

void CLogMessage::SetSink(LogSink sink) {
  CMutexLockUtil guard(&m_lock);
  m_sink = std::move(sink);
}

void CLogMessage::EmitLocked(int nLevel, const std::string& strFile, int nLine,
                             const std::string& strText) {
  if (m_sink) {
    m_sink(nLevel, strFile, nLine, strText);
  } else {
    WriteToStderr(nLevel, strFile, nLine, strText, m_strLine);
  }
}

}  // namespace vek
