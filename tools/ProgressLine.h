#pragma once

#include <functional>
#include <string>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"

// One line of progress on standard error, rewritten in place, for a person
// watching a terminal. Inactive (Show and Clear do nothing) unless standard
// error is a terminal when it is constructed. Safe from several threads:
// whoever writes other text to the terminal does it through WriteAbove, so
// that the text lands above the line and the line stays readable below it.
class CProgressLine {
 public:
  CProgressLine();
  CProgressLine(const CProgressLine&) = delete;
  CProgressLine& operator=(const CProgressLine&) = delete;

  bool IsActive() const { return m_bActive; }

  // Replaces the line's text; no line end is written.
  void Show(const std::string& strText) EXCLUDES(m_lock);

  // Erases the line when it is shown; it stays away until the next Show.
  void Clear() EXCLUDES(m_lock);

  // Erases the line when it is shown, runs `write` (which writes whole
  // lines to the terminal), then draws the line again below them.
  void WriteAbove(const std::function<void()>& write) EXCLUDES(m_lock);

 private:
  const bool m_bActive;
  vek::CMutexUtil m_lock;  // keeps writes whole
  bool m_bShown GUARDED_BY(m_lock) = false;
  std::string m_strText GUARDED_BY(m_lock);  // what Show last drew
};
