/*
 * Keeps one terminal line on stderr current: Show saves the text it draws, Clear marks it gone,
 * and WriteAbove erases it, runs the caller's output and redraws the saved text.
 */
#include "ProgressLine.h"

#include <unistd.h>

#include <cstdio>

#include "vek/MutexLockUtil.h"

namespace {

// Back to the line's start, then erase to its end.
const char kEraseLine[] = "\r\033[K";

}  // namespace

CProgressLine::CProgressLine() : m_bActive(isatty(STDERR_FILENO) == 1) {}

void CProgressLine::Show(const std::string& strText) {
  if (!m_bActive) return;
  vek::CMutexLockUtil guard(&m_lock);
  std::string strOut = kEraseLine + strText;
  fwrite(strOut.data(), 1, strOut.size(), stderr);
  fflush(stderr);
  m_bShown = true;
  m_strText = strText;
}

void CProgressLine::Clear() {
  if (!m_bActive) return;
  vek::CMutexLockUtil guard(&m_lock);
  if (!m_bShown) return;
  fputs(kEraseLine, stderr);
  fflush(stderr);
  m_bShown = false;
}

void CProgressLine::WriteAbove(const std::function<void()>& write) {
  vek::CMutexLockUtil guard(&m_lock);
  if (m_bActive && m_bShown) {
    fputs(kEraseLine, stderr);
    fflush(stderr);
  }
  // Runs even when no line is shown, and with the lock held, so no Show can draw in the middle.
  write();
  if (m_bActive && m_bShown) {
    fputs(m_strText.c_str(), stderr);
    fflush(stderr);
  }
}
