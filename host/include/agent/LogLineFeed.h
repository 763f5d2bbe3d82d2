#pragma once

#include <cstddef>
#include <string>

#include "vek/MutexUtil.h"
#include "vek/ThreadAnnotations.h"

// Lines a host hands the module in place of a login log's file: a replay
// feeds the lines of its inputs here instead of writing them to a file that
// the module then reads back. While a path is fed, the module's file source
// takes that path's lines from the feed, in the order they were appended,
// and never reads the file's bytes (the file itself is still found, and
// stays as it is). Lines come out as the file source would read them from a
// file holding the bytes appended: a line ends at "\n" (a "\r" before it is
// dropped) or at a NUL byte, and a run of NUL bytes where a line would begin
// is passed over, with a line end right after it.
//
// The host appends and the module takes on any threads; each call is one
// short critical section. The text appended and not taken yet is held in
// memory: the host appends no more than it means the module to take soon.
class CLogLineFeed {
 public:
  // What NextLine tells of the line it gave, for the log lines that a read
  // of the file would write.
  struct stLineInfo {
    long long nOffset = 0;      // where the read began: the line, or the NUL run before it
    long long nNulSkipped = 0;  // the NUL bytes passed over before the line
    bool bCut = false;          // the line was longer than the maximum and was cut
  };

  CLogLineFeed() = default;
  CLogLineFeed(const CLogLineFeed&) = delete;
  CLogLineFeed& operator=(const CLogLineFeed&) = delete;

  // Control, set before the module starts: the login log at `strPath` (a
  // path as the module names it, under the filesystem root) is fed from now
  // on; an empty path feeds none. Forgets whatever was appended before.
  void FeedPath(const std::string& strPath) EXCLUDES(m_lock);
  // Module: whether the login log at `strPath` is fed.
  bool IsFed(const std::string& strPath) const EXCLUDES(m_lock);

  // Host: appends `nSize` bytes of lines, the last one ending in "\n" (a
  // last line without one waits for the rest of it).
  void Append(const char* pData, size_t nSize) EXCLUDES(m_lock);

  // Module: true with `strLine` set to the next whole line, without its line
  // end, and `info` filled; false, `strLine` empty, when no whole line waits.
  // A line longer than `nMaxLength` bytes (0: no limit) is cut to its first
  // `nMaxLength` bytes.
  bool NextLine(size_t nMaxLength, std::string& strLine, stLineInfo& info) EXCLUDES(m_lock);
  // Module: passes over everything appended so far (lines written while
  // the module does not read them), as a file source skips to a file's end.
  void SkipAll() EXCLUDES(m_lock);

  // The bytes appended since the path was set: the size a file holding
  // them would have.
  long long BytesAppended() const EXCLUDES(m_lock);
  // The bytes appended and not taken yet.
  size_t BytesWaiting() const EXCLUDES(m_lock);

 private:
  // Drops what was taken once it is most of the buffer.
  void CompactLocked() REQUIRES(m_lock);

  mutable vek::CMutexUtil m_lock;
  std::string m_strPath GUARDED_BY(m_lock);
  // The bytes appended and not taken are m_strPending from m_nTaken on;
  // m_nBase is the offset of m_strPending's first byte in all that was
  // appended.
  std::string m_strPending GUARDED_BY(m_lock);
  size_t m_nTaken GUARDED_BY(m_lock) = 0;
  long long m_nBase GUARDED_BY(m_lock) = 0;
};

// The host's one feed of login log lines. Never deleted.
CLogLineFeed* GetLogLineFeedInstance();
