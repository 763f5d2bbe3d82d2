#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"
#include "LineWriter.h"
#include "sinks/CrackHostSink.h"

class CProgressLine;

// Writes what the module hands the host as JSON lines, one object per line,
// the module's keys first, then when and where the line was written:
//   {"type":"T_MSG_WARN","body":{...},"time":"2025-03-05T10:01:02+00:00","host":"web1"}
//   {"notice":"sys_login_config_error","code":1,"time":"...","host":"web1"}
// The body is embedded exactly as the module wrote it. "time" is the wall
// time of the host clock (the manual time under the manual clock) with its
// offset; "host" is the host name set, or the body's own "host" member when
// that is the body's last one (the host of origin on a collector).
//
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

  // The "host" of lines whose body names none. Before the module starts.
  void SetHostName(const std::string& strHost) EXCLUDES(m_lock);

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

  // Where the value of a "host" member that ends `strBody` (a flat JSON
  // object) stands: true with `nStart` and `nLength` set to its string
  // literal, quotes included; false when the body's last member is no
  // "host" string.
  static bool FindBodyHost(const std::string& strBody, size_t& nStart, size_t& nLength);

  // `tTime` as RFC 3339 local time with its offset, "2025-03-05T10:01:02+00:00".
  static std::string Rfc3339(time_t tTime);

 private:
  // Ends the line begun in m_strPending with "time" and "host", `pBody` the
  // message body or null for a notice.
  void EndLineLocked(const std::string* pBody) REQUIRES(m_lock);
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
  std::string m_strPending GUARDED_BY(m_lock);                 // whole lines not yet handed on
  std::string m_strHost GUARDED_BY(m_lock) = "\"localhost\"";  // a JSON string literal
  time_t m_tTime GUARDED_BY(m_lock) = -1;                      // the second m_strTime shows
  std::string m_strTime GUARDED_BY(m_lock);
};
