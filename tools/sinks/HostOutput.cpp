#include "sinks/HostOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "vek/MutexLockUtil.h"
#include "ProgressLine.h"

CHostOutput::~CHostOutput() {
  vek::CMutexLockUtil guard(&m_lock);
  FlushLocked();
  if (m_bOwnsFile && m_pFile != nullptr) fclose(m_pFile);
}

FILE* CHostOutput::OpenAppend(const std::string& strPath, std::string& strError) {
  int nFd;
  do {
    nFd = open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  } while (nFd < 0 && errno == EINTR);
  FILE* pFile = nFd >= 0 ? fdopen(nFd, "a") : nullptr;
  if (pFile == nullptr) {
    strError = strerror(errno);
    if (nFd >= 0) close(nFd);
  }
  return pFile;
}

bool CHostOutput::WriteAll(int nFd, const std::string& strText) {
  size_t nDone = 0;
  while (nDone < strText.size()) {
    ssize_t nWritten = write(nFd, strText.data() + nDone, strText.size() - nDone);
    if (nWritten < 0 && errno == EINTR) continue;
    if (nWritten <= 0) return false;
    nDone += static_cast<size_t>(nWritten);
  }
  return true;
}

bool CHostOutput::Open(const std::string& strPath, std::string& strError) {
  vek::CMutexLockUtil guard(&m_lock);
  if (strPath.empty() || strPath == "-") {
    m_pFile = stdout;
    return true;
  }
  std::string strWhy;
  m_pFile = OpenAppend(strPath, strWhy);
  if (m_pFile == nullptr) {
    strError = "cannot open output file " + strPath + ": " + strWhy;
    return false;
  }
  m_strPath = strPath;
  m_bOwnsFile = true;
  return true;
}

bool CHostOutput::Reopen(std::string& strError) {
  std::string strPath;
  {
    vek::CMutexLockUtil guard(&m_lock);
    if (!m_bOwnsFile) return true;
    strPath = m_strPath;
  }
  std::string strWhy;
  FILE* pNew = OpenAppend(strPath, strWhy);
  if (pNew == nullptr) {
    strError =
        "cannot reopen output file " + strPath + ": " + strWhy + " (still writing to the old one)";
    return false;
  }
  FILE* pOld;
  {
    vek::CMutexLockUtil guard(&m_lock);
    FlushLocked();
    pOld = m_pFile;
    m_pFile = pNew;
  }
  fclose(pOld);
  return true;
}

bool CHostOutput::Identity(dev_t& nDevice, ino_t& nInode) const {
  vek::CMutexLockUtil guard(&m_lock);
  struct stat st;
  if (m_pFile == nullptr || fstat(fileno(m_pFile), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  nDevice = st.st_dev;
  nInode = st.st_ino;
  return true;
}

bool CHostOutput::IsTerminal() const {
  vek::CMutexLockUtil guard(&m_lock);
  return m_pFile != nullptr && isatty(fileno(m_pFile)) == 1;
}

void CHostOutput::SetProgressLine(CProgressLine* pProgress) {
  vek::CMutexLockUtil guard(&m_lock);
  m_pProgress = pProgress;
}

void CHostOutput::SetFailureHook(std::function<void()> hook) {
  vek::CMutexLockUtil guard(&m_lock);
  m_failureHook = std::move(hook);
}

bool CHostOutput::Failed() const {
  vek::CMutexLockUtil guard(&m_lock);
  return m_bFailed;
}

std::string CHostOutput::Quote(const std::string& strText) {
  std::string strQuoted;
  AppendQuoted(strText, strQuoted);
  return strQuoted;
}

void CHostOutput::AppendQuoted(const std::string& strText, std::string& strOut) {
  strOut += '"';
  for (unsigned char c : strText) {
    switch (c) {
      case '"':
        strOut += "\\\"";
        break;
      case '\\':
        strOut += "\\\\";
        break;
      case '\n':
        strOut += "\\n";
        break;
      case '\r':
        strOut += "\\r";
        break;
      case '\t':
        strOut += "\\t";
        break;
      default:
        if (c < 0x20) {
          char szEscape[8];
          snprintf(szEscape, sizeof(szEscape), "\\u%04x", c);
          strOut += szEscape;
        } else {
          strOut += static_cast<char>(c);
        }
    }
  }
  strOut += '"';
}

void CHostOutput::OnMessage(const std::string& strType, const std::string& strBody) {
  vek::CMutexLockUtil guard(&m_lock);
  if (m_pFile == nullptr || m_bFailed) return;
  m_strPending += "{\"type\":";
  AppendQuoted(strType, m_strPending);
  m_strPending += ",\"body\":";
  m_strPending += strBody;
  m_strPending += "}\n";
  LineAddedLocked();
}

void CHostOutput::OnNotice(const std::string& strName, unsigned long nCode) {
  vek::CMutexLockUtil guard(&m_lock);
  if (m_pFile == nullptr || m_bFailed) return;
  m_strPending += "{\"notice\":";
  AppendQuoted(strName, m_strPending);
  m_strPending += ",\"code\":";
  m_strPending += std::to_string(nCode);
  m_strPending += "}\n";
  LineAddedLocked();
}

void CHostOutput::Flush() {
  vek::CMutexLockUtil guard(&m_lock);
  FlushLocked();
}

void CHostOutput::LineAddedLocked() {
  if (m_pProgress != nullptr) {
    // Beside a progress line the terminal shows each line as it comes.
    bool bWritten = m_pProgress->WriteAbove(m_pFile, m_strPending);
    m_strPending.clear();
    if (!bWritten) FailLocked();
  } else if (m_strPending.size() >= kFlushBytes) {
    FlushLocked();
  }
}

void CHostOutput::FlushLocked() {
  if (m_strPending.empty()) return;
  if (m_pFile == nullptr || m_bFailed) {
    m_strPending.clear();
    return;
  }
  // Whatever the stream itself holds goes first.
  bool bWritten = fflush(m_pFile) == 0 && WriteAll(fileno(m_pFile), m_strPending);
  m_strPending.clear();
  if (!bWritten) FailLocked();
}

void CHostOutput::FailLocked() {
  if (m_bFailed) return;
  m_bFailed = true;
  if (m_failureHook) m_failureHook();
}
