#include "ProgressLine.h"

#include <unistd.h>

#include <cstdio>

namespace {

// Back to the line's start, then erase to its end.
const char kEraseLine[] = "\r\033[K";

}  // namespace

CProgressLine::CProgressLine() : m_bActive(isatty(STDERR_FILENO) == 1) {}

void CProgressLine::Show(const std::string& strText) {
  if (!m_bActive) return;
  std::lock_guard<std::mutex> guard(m_lock);
  std::string strOut = kEraseLine + strText;
  fwrite(strOut.data(), 1, strOut.size(), stderr);
  fflush(stderr);
  m_bShown = true;
}

void CProgressLine::Clear() {
  if (!m_bActive) return;
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_bShown) return;
  fputs(kEraseLine, stderr);
  fflush(stderr);
  m_bShown = false;
}
