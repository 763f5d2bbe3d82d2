/*
 * Writes JSON objects, each as a single line, to an appended file or standard output. WriteMessage
 * and WriteNotice build the text and pass it to WriteLine, which holds m_lock for the whole write
 * so that lines from several threads do not mix. Reopen swaps in a new FILE under the same lock.
 * The first failed write sets m_bFailed, and later lines are then dropped.
 */
#include "HostOutput.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ProgressLine.h"

CHostOutput::~CHostOutput() {
  if (m_bOwnsFile && m_pFile != nullptr) fclose(m_pFile);
}

FILE* CHostOutput::OpenAppend(const std::string& strPath, std::string& strError) {
  int nFd;
  do {
    nFd = open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  } while (nFd < 0 && errno == EINTR);
  FILE* pFile = nFd >= 0 ? fdopen(nFd, "a") : nullptr;
  if (pFile == nullptr) {
    // The reason is read before close, which may itself change errno.
    strError = strerror(errno);
    if (nFd >= 0) close(nFd);
  }
  return pFile;
}

bool CHostOutput::Open(const std::string& strPath, std::string& strError) {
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
    // Held just to copy the path, so a slow open does not hold up threads that write.
    std::lock_guard<std::mutex> guard(m_lock);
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
    // WriteLine uses m_pFile under this lock, so after the swap no writer still holds pOld and it
    // can be closed outside the lock.
    std::lock_guard<std::mutex> guard(m_lock);
    pOld = m_pFile;
    m_pFile = pNew;
  }
  fclose(pOld);
  return true;
}

bool CHostOutput::Identity(dev_t& nDevice, ino_t& nInode) const {
  std::lock_guard<std::mutex> guard(m_lock);
  struct stat st;
  if (m_pFile == nullptr || fstat(fileno(m_pFile), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  nDevice = st.st_dev;
  nInode = st.st_ino;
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

// strBody goes in unquoted, so it must already be JSON and hold no line break.
void CHostOutput::WriteMessage(const std::string& strType, const std::string& strBody) {
  WriteLine("{\"type\":" + Quote(strType) + ",\"body\":" + strBody + "}\n");
}

void CHostOutput::WriteNotice(const std::string& strName, unsigned long nCode) {
  WriteLine("{\"notice\":" + Quote(strName) + ",\"code\":" + std::to_string(nCode) + "}\n");
}

void CHostOutput::WriteLine(const std::string& strLine) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_pFile == nullptr || m_bFailed) return;
  bool bWritten;
  if (m_pProgress != nullptr) {
    bWritten = m_pProgress->WriteAbove(m_pFile, strLine);
  } else {
    bWritten = fwrite(strLine.data(), 1, strLine.size(), m_pFile) == strLine.size();
    // A full disk may show up as late as the flush, so both results count.
    if (fflush(m_pFile) != 0) bWritten = false;
  }
  if (!bWritten) {
    // Set before the hook, so the hook runs at most once. It runs with m_lock held: calling Failed
    // or writing a line from it would deadlock.
    m_bFailed = true;
    if (m_failureHook) m_failureHook();
  }
}
