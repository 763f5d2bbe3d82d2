#include "vek/LogMessage.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <vector>

#include "TimerService.h"
#include "vek/MutexLockUtil.h"

namespace vek {

namespace {

std::string FormatV(const char* pszFormat, va_list args) {
  char szBuffer[512];
  va_list argsCopy;
  va_copy(argsCopy, args);
  int nLen = vsnprintf(szBuffer, sizeof(szBuffer), pszFormat, argsCopy);
  va_end(argsCopy);
  if (nLen < 0) return std::string();
  if (static_cast<size_t>(nLen) < sizeof(szBuffer)) {
    return std::string(szBuffer, static_cast<size_t>(nLen));
  }
  std::vector<char> vecBuffer(static_cast<size_t>(nLen) + 1);
  vsnprintf(vecBuffer.data(), vecBuffer.size(), pszFormat, args);
  return std::string(vecBuffer.data(), static_cast<size_t>(nLen));
}

void WriteToStderr(int nLevel, const std::string& strFile, int nLine, const std::string& strText) {
  long long nWallMs = CTimerService::Instance()->NowWallMs();
  time_t tSeconds = static_cast<time_t>(nWallMs / 1000);
  struct tm tmLocal = {};
  localtime_r(&tSeconds, &tmLocal);
  char szStamp[32];
  strftime(szStamp, sizeof(szStamp), "%Y-%m-%d %H:%M:%S", &tmLocal);
  std::string strOut = szStamp;
  char szRest[32];
  snprintf(szRest, sizeof(szRest), ".%03d L%d ", static_cast<int>(nWallMs % 1000), nLevel);
  strOut += szRest;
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
  if (static_cast<int>(eLevel) > GetMaxLevel() || pszFormat == nullptr) return;
  va_list args;
  va_start(args, pszFormat);
  std::string strText = FormatV(pszFormat, args);
  va_end(args);
  Emit(eLevel, pszFile, nLine, strText);
}

void CLogMessage::WriteLogMessage(const std::string& strText, VekLogLevel eLevel) {
  Emit(eLevel, nullptr, 0, strText);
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

void CLogMessage::Emit(int nLevel, const char* pszFile, int nLine, const std::string& strText) {
  std::string strFile = pszFile != nullptr ? pszFile : "";
  CMutexLockUtil guard(&m_lock);
  if (nLevel > m_nMaxLevel) return;
  if (m_sink) {
    m_sink(nLevel, strFile, nLine, strText);
  } else {
    WriteToStderr(nLevel, strFile, nLine, strText);
  }
}

}  // namespace vek
