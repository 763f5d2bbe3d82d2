#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vek/HostHarness.h"

// Captures what the module hands the host while this object lives: messages
// given to the transmit service, exception notices and log lines (every
// level), as the sink part of a CHostHarness. Restores the default sinks and
// the log level on destruction. Thread-safe.
class CHostCapture {
 public:
  struct stMessage {
    std::string strType;
    std::string strBody;
  };
  struct stNotice {
    std::string strName;
    unsigned long nCode;
    bool bFlag1;
    bool bFlag2;
  };
  struct stLogLine {
    int nLevel;
    std::string strFile;
    std::string strText;
  };

  CHostCapture();
  ~CHostCapture() = default;
  CHostCapture(const CHostCapture&) = delete;
  CHostCapture& operator=(const CHostCapture&) = delete;

  std::vector<stMessage> Messages() const;
  std::vector<stNotice> Notices() const;
  std::vector<stLogLine> Logs() const;
  // The bodies of the messages of one type, in order.
  std::vector<std::string> Bodies(const std::string& strType) const;
  // The texts of the log lines, in order.
  std::vector<std::string> LogTexts() const;
  // How many log lines contain `strPart`.
  size_t CountLogs(const std::string& strPart) const;

  void Clear();

 private:
  mutable std::mutex m_lock;  // guards the three vectors
  std::vector<stMessage> m_vecMessages;
  std::vector<stNotice> m_vecNotices;
  std::vector<stLogLine> m_vecLogs;
  vek::CHostHarness m_harness;  // last: the sinks go before what they fill
};
