#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "LineWriter.h"
#include "sinks/CrackHostSink.h"

class CProgressLine;

// Writes what the module hands the host as JSON lines, one object per line:
//   {"type":"T_MSG_WARN","body":{...}}     a message, its body as the module wrote it
//   {"notice":"sys_login_config_error","code":1}
// Lines are kept until Flush (the host calls it after every parse tick and
// at the stop), then handed to a CLineWriter, which writes whole lines and
// never waits; once more than kFlushBytes are pending they are handed on
// without waiting for Flush. While a progress line shares the terminal,
// each line is written at once, waiting for the terminal to take it whole.
// What the writer notes (a destination that
// cannot be written, lines dropped, written again) is logged at level 2.
// Safe from several threads; lines never mix. The sink of crackhost's
// output (see ICrackHostSink).
class CHostOutput : public ICrackHostSink {
 public:
  CHostOutput() = default;
  ~CHostOutput() override = default;
  CHostOutput(const CHostOutput&) = delete;
  CHostOutput& operator=(const CHostOutput&) = delete;

  // Appends to `strPath`, or writes to standard output when it is empty or
  // "-" (see CLineWriter::Open). False with `strError` set when the file
  // cannot be opened; a named pipe without a reader is awaited.
  bool Open(const std::string& strPath, std::string& strError) EXCLUDES(m_lock);

  // Opens the file of Open again by its path, so that lines go to a new file
  // once the old one was moved away (log rotation); nothing for standard
  // output. False with `strError` set, and the old file kept, when the path
  // cannot be opened.
  bool Reopen(std::string& strError) EXCLUDES(m_lock);

  // See CLineWriter::SetBacklogLimit.
  void SetBacklogLimit(size_t nBytes, bool bHoldForSlowReader) EXCLUDES(m_lock);

  // The device and inode of the regular file the output writes to. False
  // for anything else (a terminal, a pipe) or when it cannot be examined.
  bool Identity(dev_t& nDevice, ino_t& nInode) const EXCLUDES(m_lock);

  // True when the output is a terminal.
  bool IsTerminal() const EXCLUDES(m_lock);

  // Before each line the progress line (which must outlive this object or be
  // unset with null) is erased, so that both can share a terminal.
  void SetProgressLine(CProgressLine* pProgress) EXCLUDES(m_lock);

  // True once a line could not be written for a reason other than a slow
  // reader (a full disk, a reader that has gone). Lines are written by
  // Flush: call it first to know about every line so far.
  bool Failed() const EXCLUDES(m_lock);

  // True while lines wait only for a slow reader or for the reader of a
  // named pipe, with `nFd` set to the descriptor to poll for POLLOUT (-1:
  // none yet; flush again after a while).
  bool IsAwaited(int& nFd) const EXCLUDES(m_lock);

  // One line for each message and notice.
  void OnMessage(const std::string& strType, const std::string& strBody) override EXCLUDES(m_lock);
  void OnNotice(const std::string& strName, unsigned long nCode) override EXCLUDES(m_lock);

  // Hands the pending lines to the writer and writes. Any thread.
  void Flush() override EXCLUDES(m_lock);

  // For the stop, once the module has stopped: writes for at most `nMs`
  // milliseconds, then drops what the output did not take (logged).
  void Drain(long nMs) EXCLUDES(m_lock);

  // Pending lines beyond this size are handed on without waiting for Flush.
  static const size_t kFlushBytes = 1 << 18;

  // `strText` as a JSON string literal, quotes included.
  static std::string Quote(const std::string& strText);

 private:
  // With m_lock held, after a whole line was appended to m_strPending:
  // writes what is pending beside a progress line or beyond kFlushBytes.
  void LineAddedLocked() REQUIRES(m_lock);
  // Hands m_strPending to the writer and writes.
  void FlushLocked() REQUIRES(m_lock);
  // Logs what the writer noted; called without the lock.
  static void LogNotes(const std::vector<std::string>& vecNotes);
  // Appends `strText` as a JSON string literal to `strOut`.
  static void AppendQuoted(const std::string& strText, std::string& strOut);

  mutable vek::CMutexUtil m_lock;  // keeps lines whole
  CLineWriter m_writer GUARDED_BY(m_lock);
  CProgressLine* m_pProgress GUARDED_BY(m_lock) = nullptr;
  std::string m_strPending GUARDED_BY(m_lock);  // whole lines not yet handed on
};
