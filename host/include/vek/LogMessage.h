#pragma once

#include <functional>
#include <string>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"

namespace vek {

// Severity of a log line; a lower number is more severe.
enum VekLogLevel {
  VEK_LOG_FATAL = 1,
  VEK_LOG_ERROR = 2,  // failures
  VEK_LOG_WARN = 3,   // notable conditions
  VEK_LOG_INFO = 4,   // routine records
  VEK_LOG_DEBUG = 5,
};

// The host's one logger. Lines whose level is above the maximum level are
// dropped; the rest go to the sink. Safe to call from any thread; lines reach
// the sink one at a time.
class CLogMessage {
 public:
  // Receives one formatted line. `strFile` is the source path the caller
  // passed, `nLine` its line number (0 for plain messages).
  using LogSink = std::function<void(int nLevel, const std::string& strFile, int nLine,
                                     const std::string& strText)>;

  static CLogMessage* GetInstance();

  // Formats `pszFormat` printf-style and writes it with the level and the
  // source location. What the arguments bring may be anyone's text (a user
  // name from a log line): the text of %s, %c and %m conversions is
  // escaped, so that no byte of it can act on a terminal or an editor that
  // shows the log. Control bytes (0x00-0x1f, 0x7f, and the two-byte UTF-8 of
  // U+0080-U+009F) and bytes that are no well-formed UTF-8 are written as
  // \xHH (lower-case hex), a backslash as \\; other text, valid UTF-8
  // included, as it is. The format's own text is written as it is.
  void log(VekLogLevel eLevel, const char* pszFile, int nLine, const char* pszFormat, ...)
      __attribute__((format(printf, 5, 6))) EXCLUDES(m_lock);

  // Writes `strText`, escaped as the arguments of log() are, without a
  // source location.
  void WriteLogMessage(const std::string& strText, VekLogLevel eLevel) EXCLUDES(m_lock);

  // Controls. The most detailed level written (default 4).
  void SetMaxLevel(int nLevel) EXCLUDES(m_lock);
  int GetMaxLevel() const EXCLUDES(m_lock);
  // Replaces the sink; an empty function restores the default, which writes
  // "YYYY-mm-dd HH:MM:SS.mmm L<level> file:line text" lines (local wall time
  // of the active clock; no "file:line " for plain messages) to standard
  // error. The sink is called under the logger's lock and must not log.
  void SetSink(LogSink sink) EXCLUDES(m_lock);

 private:
  CLogMessage();
  // Hands one line to the sink, with m_lock held.
  void EmitLocked(int nLevel, const std::string& strFile, int nLine, const std::string& strText)
      REQUIRES(m_lock);

  mutable CMutexUtil m_lock;  // also keeps the sink's calls apart
  LogSink m_sink GUARDED_BY(m_lock);
  int m_nMaxLevel GUARDED_BY(m_lock);
  // The parts of the line being written, kept so that a line needs no
  // memory of its own.
  std::string m_strFile GUARDED_BY(m_lock);
  std::string m_strText GUARDED_BY(m_lock);
  std::string m_strLine GUARDED_BY(m_lock);  // the default sink's whole line
};

}  // namespace vek
