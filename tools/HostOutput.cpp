#include "HostOutput.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "ProgressLine.h"

CHostOutput::~CHostOutput() {
  if (m_bOwnsFile && m_pFile != nullptr) fclose(m_pFile);
}

bool CHostOutput::Open(const std::string& strPath, std::string& strError) {
  if (strPath.empty() || strPath == "-") {
    m_pFile = stdout;
    return true;
  }
  m_pFile = fopen(strPath.c_str(), "a");
  if (m_pFile == nullptr) {
    strError = "cannot open output file " + strPath + ": " + strerror(errno);
    return false;
  }
  m_bOwnsFile = true;
  return true;
}

bool CHostOutput::IsTerminal() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_pFile != nullptr && isatty(fileno(m_pFile)) == 1;
}

void CHostOutput::SetProgressLine(CProgressLine* pProgress) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_pProgress = pProgress;
}

void CHostOutput::SetFailureHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_failureHook = std::move(hook);
}

bool CHostOutput::Failed() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_bFailed;
}

std::string CHostOutput::Quote(const std::string& strText) {
  std::string strQuoted = "\"";
  for (unsigned char c : strText) {
    switch (c) {
      case '"':
        strQuoted += "\\\"";
        break;
      case '\\':
        strQuoted += "\\\\";
        break;
      case '\n':
        strQuoted += "\\n";
        break;
      case '\r':
        strQuoted += "\\r";
        break;
      case '\t':
        strQuoted += "\\t";
        break;
      default:
        if (c < 0x20) {
          char szEscape[8];
          snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
          strQuoted += szEscape;
        } else {
          strQuoted += static_cast<char>(c);
        }
    }
  }
  return strQuoted + "\"";
}

void CHostOutput::WriteMessage(const std::string& strType, const std::string& strBody) {
  WriteLine("{\"type\":" + Quote(strType) + ",\"body\":" + strBody + "}\n");
}

void CHostOutput::WriteNotice(const std::string& strName, unsigned long nCode) {
  WriteLine("{\"notice\":" + Quote(strName) + ",\"code\":" + std::to_string(nCode) + "}\n");
}

void CHostOutput::WriteLine(const std::string& strLine) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_pFile == nullptr || m_bFailed) return;
  if (m_pProgress != nullptr) m_pProgress->Clear();
  bool bWritten = fwrite(strLine.data(), 1, strLine.size(), m_pFile) == strLine.size();
  if (fflush(m_pFile) != 0) bWritten = false;
  if (!bWritten) {
    m_bFailed = true;
    if (m_failureHook) m_failureHook();
  }
}
