/*
 * Keeps a record of what the harness's sinks receive, for a test to query later. The three sinks
 * set at construction each append to their own vector, and the accessors hand out copies or
 * counts. Both sides take the same mutex, so one thread may deliver while another reads. Records
 * pile up until Clear, and a returned vector does not change with later arrivals.
 */
#include "support/HostCapture.h"

CHostCapture::CHostCapture() {
  // The sinks hold `this`, so the object must stay at one address while they are set. The int left
  // unnamed here is not recorded.
  m_harness.SetLogSink(
      [this](int nLevel, const std::string& strFile, int, const std::string& strText) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_vecLogs.push_back({nLevel, strFile, strText});
      },
      vek::VEK_LOG_DEBUG);
  m_harness.SetMessageSink([this](const std::string& strType, const std::string& strBody) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vecMessages.push_back({strType, strBody});
  });
  m_harness.SetNoticeSink(
      [this](const std::string& strName, unsigned long nCode, bool bFlag1, bool bFlag2) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_vecNotices.push_back({strName, nCode, bFlag1, bFlag2});
      });
}

std::vector<CHostCapture::stMessage> CHostCapture::Messages() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecMessages;
}

std::vector<CHostCapture::stNotice> CHostCapture::Notices() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecNotices;
}

std::vector<CHostCapture::stLogLine> CHostCapture::Logs() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_vecLogs;
}

std::vector<std::string> CHostCapture::Bodies(const std::string& strType) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> vecBodies;
  for (const stMessage& message : m_vecMessages) {
    if (message.strType == strType) vecBodies.push_back(message.strBody);
  }
  return vecBodies;
}

std::vector<std::string> CHostCapture::LogTexts() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> vecTexts;
  for (const stLogLine& line : m_vecLogs) vecTexts.push_back(line.strText);
  return vecTexts;
}

// Counts lines, not occurrences: a line holding `strPart` twice adds one, and an empty `strPart`
// matches every line.
size_t CHostCapture::CountLogs(const std::string& strPart) const {
  std::lock_guard<std::mutex> guard(m_lock);
  size_t nCount = 0;
  for (const stLogLine& line : m_vecLogs) {
    if (line.strText.find(strPart) != std::string::npos) ++nCount;
  }
  return nCount;
}

// The sinks stay set, so capture goes on into the emptied vectors.
void CHostCapture::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_vecMessages.clear();
  m_vecNotices.clear();
  m_vecLogs.clear();
}
