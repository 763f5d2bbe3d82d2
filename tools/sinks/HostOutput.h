#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "sinks/CrackHostSink.h"

class CProgressLine;

// Writes what the module hands the host as JSON lines, one object per line:
//   {"type":"T_MSG_WARN","body":{...}}     a message, its body as the module wrote it
//   {"notice":"sys_login_config_error","code":1}
// Lines are kept until Flush (the host calls it after every parse tick and
// at the stop), then written together, in one write unless the system
// takes less; once more than kFlushBytes are pending they are written
// without waiting. While a progress line shares the terminal, each line is
// written at once. Safe from several threads; lines never mix. The sink of
// crackhost's output (see ICrackHostSink).
class CHostOutput : public ICrackHostSink {
 public:
  CHostOutput() = default;
  ~CHostOutput() override;
  CHostOutput(const CHostOutput&) = delete;
  CHostOutput& operator=(const CHostOutput&) = delete;

  // Appends to `strPath`, or writes to standard output when it is empty or
  // "-". A file that does not exist is created with mode 0640 (less the
  // umask). False with `strError` set when the file cannot be opened.
  bool Open(const std::string& strPath, std::string& strError) EXCLUDES(m_lock);

  // Opens the file of Open again by its path, so that lines go to a new file
  // once the old one was moved away (log rotation); nothing for standard
  // output. The lines still pending go to the old file first. False with
  // `strError` set, and the old file kept, when the path cannot be opened.
  bool Reopen(std::string& strError) EXCLUDES(m_lock);

  // The device and inode of the regular file the output writes to. False
  // for anything else (a terminal, a pipe) or when it cannot be examined.
  bool Identity(dev_t& nDevice, ino_t& nInode) const EXCLUDES(m_lock);

  // Opens `strPath` for appending, close-on-exec, created 0640 when missing.
  // Null with `strError` set when it cannot be opened.
  static FILE* OpenAppend(const std::string& strPath, std::string& strError);

  // Writes all of `strText` to `nFd`, again after a short write or an
  // interruption. False when the system refuses part of it.
  static bool WriteAll(int nFd, const std::string& strText);

  // True when the output is a terminal.
  bool IsTerminal() const EXCLUDES(m_lock);

  // Before each line the progress line (which must outlive this object or be
  // unset with null) is erased, so that both can share a terminal.
  void SetProgressLine(CProgressLine* pProgress) EXCLUDES(m_lock);

  // Called once, on the writing (or flushing) thread and under the output's
  // lock, when a line cannot be written (a closed pipe, a full disk). It
  // must not write to this output.
  void SetFailureHook(std::function<void()> hook) EXCLUDES(m_lock);

  // True once a line could not be written; later lines are dropped. Lines
  // are written by Flush: call it first to know about every line so far.
  bool Failed() const EXCLUDES(m_lock);

  // One line for each message and notice.
  void OnMessage(const std::string& strType, const std::string& strBody) override EXCLUDES(m_lock);
  void OnNotice(const std::string& strName, unsigned long nCode) override EXCLUDES(m_lock);

  // Writes the pending lines. Any thread.
  void Flush() override EXCLUDES(m_lock);

  // Pending lines beyond this size are written without waiting for Flush.
  static const size_t kFlushBytes = 1 << 18;

  // `strText` as a JSON string literal, quotes included.
  static std::string Quote(const std::string& strText);

 private:
  // With m_lock held, after a whole line was appended to m_strPending:
  // writes what is pending beside a progress line or beyond kFlushBytes.
  void LineAddedLocked() REQUIRES(m_lock);
  // Writes m_strPending with m_lock held; on failure marks the output failed.
  void FlushLocked() REQUIRES(m_lock);
  void FailLocked() REQUIRES(m_lock);
  // Appends `strText` as a JSON string literal to `strOut`.
  static void AppendQuoted(const std::string& strText, std::string& strOut);

  mutable vek::CMutexUtil m_lock;            // keeps lines whole
  std::string m_strPath GUARDED_BY(m_lock);  // the file of Open; empty for standard output
  FILE* m_pFile GUARDED_BY(m_lock) = nullptr;
  bool m_bOwnsFile GUARDED_BY(m_lock) = false;
  bool m_bFailed GUARDED_BY(m_lock) = false;
  CProgressLine* m_pProgress GUARDED_BY(m_lock) = nullptr;
  std::function<void()> m_failureHook GUARDED_BY(m_lock);
  std::string m_strPending GUARDED_BY(m_lock);  // whole lines not yet written
};
