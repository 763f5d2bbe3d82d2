#pragma once

#include <mutex>
#include <string>

// One line of progress on standard error, rewritten in place, for a person
// watching a terminal. Inactive (every call does nothing) unless standard
// error is a terminal when it is constructed. Safe from several threads:
// whoever writes other text to the terminal calls Clear first.
class CProgressLine {
 public:
  CProgressLine();
  CProgressLine(const CProgressLine&) = delete;
  CProgressLine& operator=(const CProgressLine&) = delete;

  bool IsActive() const { return m_bActive; }

  // Replaces the line's text; no line end is written.
  void Show(const std::string& strText);

  // Erases the line when it is shown; it stays away until the next Show.
  void Clear();

 private:
  const bool m_bActive;
  std::mutex m_lock;  // guards m_bShown and keeps writes whole
  bool m_bShown = false;
};
