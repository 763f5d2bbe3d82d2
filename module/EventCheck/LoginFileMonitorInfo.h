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

  // The identity of the file that m_nFilePos counts in; false until a
  // regular file was seen at the path.
  bool m_bIdentity = false;
  unsigned long m_nDevice = 0;
  unsigned long m_nInode = 0;
  // The last bytes before m_nFilePos (at most kTailSize, empty when not
  // known): they tell a file rewritten in place from one that only grew,
  // and find the copy that a copying rotation made.
  std::string m_strTail;
  // Where the file that m_nFilePos counts in was last found after a rotation
  // took it from m_strFilePath; empty while it is at its path.
  std::string m_strRotatedPath;
  // Something other than a regular file is at the path, and that was logged.
  bool m_bNotRegular = false;

  static constexpr size_t kTailSize = 64;
};
