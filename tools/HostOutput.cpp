#include "HostOutput.h"

CHostOutput::~CHostOutput() {
  if (m_bOwnsFile && m_pFile != nullptr) fclose(m_pFile);
}

bool CHostOutput::Open(const std::string& strPath, std::string& strError) {
  if (strPath.empty()) {
    m_pFile = stdout;
    return true;
  }
  m_pFile = fopen(strPath.c_str(), "a");
  if (m_pFile == nullptr) {
    strError = "cannot open output file " + strPath;
    return false;
  }
  m_bOwnsFile = true;
  return true;
}

std::string CHostOutput::Quote(const std::string& strText) {
  std::string strQuoted = "\"";
  for (unsigned char c : strText) {
    switch (c) {
      case '"': strQuoted += "\\\""; break;
      case '\\': strQuoted += "\\\\"; break;
      case '\n': strQuoted += "\\n"; break;
      case '\r': strQuoted += "\\r"; break;
      case '\t': strQuoted += "\\t"; break;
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
  WriteLine("{\"type\":" + Quote(strType) + ",\"body\":" + strBody + "}");
}

void CHostOutput::WriteNotice(const std::string& strName, unsigned long nCode) {
  WriteLine("{\"notice\":" + Quote(strName) + ",\"code\":" + std::to_string(nCode) + "}");
}

void CHostOutput::WriteLine(const std::string& strLine) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_pFile == nullptr) return;
  fwrite(strLine.data(), 1, strLine.size(), m_pFile);
  fputc('\n', m_pFile);
  fflush(m_pFile);
}
