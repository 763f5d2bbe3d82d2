/*
 * Builds JSON lines in m_strPending and passes them to the line writer. OnMessage and OnNotice
 * each begin a line, EndLineLocked closes it with time and host, and LineAddedLocked decides
 * whether it is handed on now or waits for Flush. A line is put together under a single hold of
 * m_lock, so lines from several threads cannot mix. The writer's notes are collected under the
 * lock but logged after its release, so that logging never holds up other callers.
 */
#include "sinks/HostOutput.h"

#include <unistd.h>

#include <cstdio>

#include "vek/LogMessage.h"
#include "vek/MutexLockUtil.h"
#include "vek/TimeUtil.h"
#include "ProgressLine.h"

bool CHostOutput::Open(const std::string& strPath, std::string& strError) {
  bool bOpened;
  {
    vek::CMutexLockUtil guard(&m_lock);
    bool bStdout = strPath.empty() || strPath == "-";
    std::string strWhy;
    bOpened =
        m_writer.Open(strPath, STDOUT_FILENO,
                      bStdout ? std::string("standard output") : "output file " + strPath, strWhy);
    if (!bOpened) strError = "cannot open output file " + strPath + ": " + strWhy;
  }
  // What the writer noted is logged at the first Flush, once the log is set
  // up.
  return bOpened;
}

bool CHostOutput::Reopen(std::string& strError) {
  std::vector<std::string> vecNotes;
  bool bOk;
  {
    vek::CMutexLockUtil guard(&m_lock);
    // What is pending is written to the new file.
    m_writer.Take(m_strPending);
    std::string strWhy;
    bOk = m_writer.Reopen(strWhy);
    if (!bOk) {
      strError = "cannot reopen output file " + m_writer.Path() + ": " + strWhy +
                 " (still writing to the old one)";
    }
    // Runs after a failed reopen too: the pending lines then go to the old file.
    m_writer.Write();
    m_writer.TakeNotes(vecNotes);
  }
  LogNotes(vecNotes);
  return bOk;
}

void CHostOutput::SetBacklogLimit(size_t nBytes, bool bHoldForSlowReader) {
  vek::CMutexLockUtil guard(&m_lock);
  m_writer.SetBacklogLimit(nBytes, bHoldForSlowReader);
}

void CHostOutput::SetHostName(const std::string& strHost) {
  vek::CMutexLockUtil guard(&m_lock);
  // Stored already quoted and escaped, so EndLineLocked can append it as it stands.
  m_strHost = Quote(strHost);
}

bool CHostOutput::Identity(dev_t& nDevice, ino_t& nInode) const {
  vek::CMutexLockUtil guard(&m_lock);
  return m_writer.Identity(nDevice, nInode);
}

bool CHostOutput::IsTerminal() const {
  vek::CMutexLockUtil guard(&m_lock);
  return m_writer.IsTerminal();
}

void CHostOutput::SetProgressLine(CProgressLine* pProgress) {
  vek::CMutexLockUtil guard(&m_lock);
  m_pProgress = pProgress;
}

bool CHostOutput::Failed() const {
  vek::CMutexLockUtil guard(&m_lock);
  return m_writer.IsFailing() || m_writer.DroppedLines() > 0;
}

bool CHostOutput::IsAwaited(int& nFd) const {
  vek::CMutexLockUtil guard(&m_lock);
  nFd = m_writer.PollDescriptor();
  return m_writer.IsAwaited();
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

// Works backwards from the end of the body instead of parsing it. For {"host":"web1"} the closing
// quote is at 13 and the opening one at 8, the key matches at 1 with "{" before it, and the result
// is start 8, length 6.
bool CHostOutput::FindBodyHost(const std::string& strBody, size_t& nStart, size_t& nLength) {
  static const char kMember[] = "\"host\":";
  // Leaves out the terminating null, giving 7. The shortest body that can match, {"host":""}, has
  // 7 + 4 = 11 characters, and that minimum also keeps the indexing from the end in range.
  const size_t nMember = sizeof(kMember) - 1;
  // ..."host":"VALUE"}
  if (strBody.size() < nMember + 4 || strBody.back() != '}') return false;
  size_t nClose = strBody.size() - 2;
  if (strBody[nClose] != '"') return false;
  // The opening quote is the first one before that which no backslash
  // escapes: the value is a JSON string.
  size_t nOpen = nClose;
  for (;;) {
    if (nOpen == 0) return false;
    nOpen = strBody.rfind('"', nOpen - 1);
    if (nOpen == std::string::npos) return false;
    // An odd number of backslashes escapes the quote, so the search goes on to the left; an even
    // number are pairs escaping each other, and the quote is a real one.
    size_t nBackslashes = 0;
    while (nBackslashes < nOpen && strBody[nOpen - 1 - nBackslashes] == '\\') ++nBackslashes;
    if (nBackslashes % 2 == 0) break;
  }
  if (nOpen < nMember + 1 || strBody.compare(nOpen - nMember, nMember, kMember) != 0) return false;
  // The key must follow "," or "{". In a longer key such as "x\"host" the same characters match,
  // but a backslash stands before them.
  char cBefore = strBody[nOpen - nMember - 1];
  if (cBefore != ',' && cBefore != '{') return false;
  nStart = nOpen;
  nLength = nClose + 1 - nOpen;
  return true;
}

std::string CHostOutput::Rfc3339(time_t tTime) {
  struct tm tmLocal;
  localtime_r(&tTime, &tmLocal);
  char szTime[40];
  size_t nLength = strftime(szTime, sizeof(szTime), "%Y-%m-%dT%H:%M:%S", &tmLocal);
  // The offset is written by hand because strftime's %z has no colon. For -12600 seconds the sign
  // is taken off first, then 12600 / 3600 = 3 and 12600 / 60 % 60 = 30 give "-03:30".
  long nOffset = tmLocal.tm_gmtoff;
  char cSign = nOffset < 0 ? '-' : '+';
  if (nOffset < 0) nOffset = -nOffset;
  snprintf(szTime + nLength, sizeof(szTime) - nLength, "%c%02ld:%02ld", cSign, nOffset / 3600,
           nOffset / 60 % 60);
  return szTime;
}

void CHostOutput::EndLineLocked(const std::string* pBody) {
  time_t tNow = vek::CTimeUtil::GetCurrentTime();
  // The formatted time is kept and reused for lines within the same second, which saves a
  // localtime_r and strftime for each of them.
  if (tNow != m_tTime) {
    m_tTime = tNow;
    m_strTime = Rfc3339(tNow);
  }
  m_strPending += ",\"time\":\"";
  m_strPending += m_strTime;
  m_strPending += "\",\"host\":";
  size_t nStart = 0;
  size_t nLength = 0;
  // A body's own host, when it names one: the line's host of origin.
  if (pBody != nullptr && FindBodyHost(*pBody, nStart, nLength) && nLength > 2) {
    // Copied with its quotes and escapes, so it needs no quoting again. An empty host is a literal
    // of length 2 and falls to the other branch, which uses m_strHost.
    m_strPending.append(*pBody, nStart, nLength);
  } else {
    m_strPending += m_strHost;
  }
  m_strPending += "}\n";
}

void CHostOutput::OnMessage(const std::string& strType, const std::string& strBody) {
  std::vector<std::string> vecNotes;
  {
    vek::CMutexLockUtil guard(&m_lock);
    m_strPending += "{\"type\":";
    AppendQuoted(strType, m_strPending);
    m_strPending += ",\"body\":";
    // Goes in without escaping: the line is one valid JSON object only if the body is valid JSON
    // without raw line breaks.
    m_strPending += strBody;
    EndLineLocked(&strBody);
    LineAddedLocked();
    m_writer.TakeNotes(vecNotes);
  }
  LogNotes(vecNotes);
}

void CHostOutput::OnNotice(const std::string& strName, unsigned long nCode) {
  std::vector<std::string> vecNotes;
  {
    vek::CMutexLockUtil guard(&m_lock);
    m_strPending += "{\"notice\":";
    AppendQuoted(strName, m_strPending);
    m_strPending += ",\"code\":";
    m_strPending += std::to_string(nCode);
    EndLineLocked(nullptr);
    LineAddedLocked();
    m_writer.TakeNotes(vecNotes);
  }
  LogNotes(vecNotes);
}

void CHostOutput::Flush() {
  std::vector<std::string> vecNotes;
  {
    vek::CMutexLockUtil guard(&m_lock);
    FlushLocked();
    m_writer.TakeNotes(vecNotes);
  }
  LogNotes(vecNotes);
}

void CHostOutput::Drain(long nMs) {
  std::vector<std::string> vecNotes;
  {
    vek::CMutexLockUtil guard(&m_lock);
    // Pending lines are handed over first, so that they too get their chance within the time
    // allowed.
    m_writer.Take(m_strPending);
    m_writer.Drain(nMs);
    m_writer.TakeNotes(vecNotes);
  }
  LogNotes(vecNotes);
}

void CHostOutput::LineAddedLocked() {
  if (m_pProgress != nullptr) {
    // Beside a progress line the terminal shows each line as it comes.
    m_pProgress->WriteAbove([this]() NO_THREAD_SAFETY_ANALYSIS {
      // The caller holds m_lock here, but Clang's thread safety analysis does not carry that into
      // a lambda, hence the annotation that turns it off.
      m_writer.Take(m_strPending);
      m_writer.WriteWaiting();
    });
  } else if (m_strPending.size() >= kFlushBytes) {
    FlushLocked();
  }
}

void CHostOutput::FlushLocked() {
  m_writer.Take(m_strPending);
  m_writer.Write();
}

void CHostOutput::LogNotes(const std::vector<std::string>& vecNotes) {
  for (const std::string& strNote : vecNotes) {
    vek::CLogMessage::GetInstance()->WriteLogMessage("crackhost: " + strNote, vek::VEK_LOG_ERROR);
  }
}
