#pragma once

#include <string>

// The read state of one tailed login log. Created only by
// CSysLoginLog::AddMonitorFile; owned through a linked_ptr by its map of
// monitored files, keyed by m_strFilePath, for the life of the source.
// Guarded by the source's lock.
class CLoginFileMonitorInfo {
 public:
  virtual ~CLoginFileMonitorInfo() = default;

  std::string m_strFilePath;  // exactly as added
  long m_nFilePos = 0;        // where the next unread line begins
};
