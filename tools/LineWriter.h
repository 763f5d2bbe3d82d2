#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Writes whole lines to one destination, a file named by a path or a
// standard descriptor, and never waits for it: the owner hands lines over
// and asks for a write, which takes what the destination accepts at once
// and keeps the rest, in order, for the next write.
//
// - Whole lines only. A regular file that takes part of a write (a full
//   disk) is cut back to the end of the last whole line written; the rest
//   waits. A file that ends inside a line when it is opened (a cut left by
//   an earlier run) gets a line end first. A pipe, a terminal or a socket
//   gets whole lines in writes of at most PIPE_BUF bytes, which a pipe takes
//   whole or not at all; a longer line may be taken in parts, and its rest
//   goes before anything else.
// - Never waits. Descriptors are non-blocking: a standard descriptor that
//   is no regular file is opened again from /proc/self/fd, so the mode of
//   the shell's terminal or pipe stays as it is; a socket is written with
//   MSG_DONTWAIT; a named pipe without a reader is opened once one comes,
//   tried again at each write.
// - Bounded. After each write the lines still waiting are cut to the
//   backlog limit; the newest lines beyond it are dropped whole and
//   counted. A caller that waits for the destination itself (replay) may
//   keep every line while the destination is only slow or its reader not
//   there yet.
// - Told. Each change of state (cannot write and why, no reader, the reader
//   has gone, lines dropped, written again and how many were dropped) gives
//   one note, a sentence for the owner's log.
//
// Not thread-safe: the owner keeps it under its lock.
class CLineWriter {
 public:
  CLineWriter() = default;
  ~CLineWriter();  // Close
  CLineWriter(const CLineWriter&) = delete;
  CLineWriter& operator=(const CLineWriter&) = delete;

  // Appends to `strPath`, created with mode 0640 (less the umask) when
  // missing, or writes to the standard descriptor `nStdFd` when the path is
  // empty or "-". `strWhat` names the destination in notes ("output file
  // PATH", "standard output"). True when it is open or is a named pipe
  // whose reader is awaited (noted); false with `strError` set to the
  // system's reason when the path cannot be opened.
  bool Open(const std::string& strPath, int nStdFd, const std::string& strWhat,
            std::string& strError);

  // Opens the path of Open again (after log rotation moved the file); the
  // lines waiting go to the new file. Nothing for a standard descriptor.
  // False with `strError` set, and the old file kept, when the path cannot
  // be opened; a named pipe without a reader is awaited instead.
  bool Reopen(std::string& strError);

  // Closes what Open opened; lines still waiting are lost.
  void Close();

  // The most bytes of lines kept waiting after a write (kDefaultBacklog
  // unless set). With `bHoldForSlowReader`, no line is dropped while the
  // destination is only slow or its reader is awaited.
  void SetBacklogLimit(size_t nBytes, bool bHoldForSlowReader);

  // Takes the whole lines in `strLines` (text ending in "\n") and leaves it
  // empty (it may get the capacity of a buffer given back).
  void Take(std::string& strLines);

  // Writes what waits, as far as the destination takes it now, then cuts
  // the backlog to its limit.
  void Write();

  // Writes what waits and, while the destination is only slow, waits for it
  // until all is written: for a terminal that a progress line shares, where
  // the lines must be whole before the progress line is drawn again.
  void WriteWaiting();

  // Writes for at most `nMs` milliseconds, waiting for the destination in
  // between, then drops what is still waiting (counted and noted). For the
  // stop.
  void Drain(long nMs);

  // The path of Open, empty for a standard descriptor.
  const std::string& Path() const { return m_strPath; }
  bool HasBacklog() const { return m_strBacklog.size() > m_nStart; }
  // True while lines wait only because the destination is slow or its
  // reader is awaited: a caller may wait for PollDescriptor.
  bool IsAwaited() const;
  // The descriptor to poll for POLLOUT while IsAwaited, or -1 when the
  // reader of a named pipe is awaited (write again after a while).
  int PollDescriptor() const;
  // True while the destination refuses lines for another reason (a full
  // disk, a reader that has gone).
  bool IsFailing() const { return m_nErrno != 0 || m_bGone; }
  // Lines dropped since Open.
  long long DroppedLines() const { return m_nDroppedTotal; }

  // The device and inode of the regular file written to. False for
  // anything else or when it cannot be examined.
  bool Identity(dev_t& nDevice, ino_t& nInode) const;
  bool IsTerminal() const;

  // Moves the notes given since the last call to the end of `vecNotes`.
  void TakeNotes(std::vector<std::string>& vecNotes);

  static const size_t kDefaultBacklog = 4 << 20;

 private:
  enum Kind { kRegular, kPipe, kSocket, kOther };
  // m_nErrno of a regular file that takes only part of a line.
  static const int kPartialWrite = -1;

  // Makes `nFd` the destination; `bOwned` when Close must close it.
  void Adopt(int nFd, bool bOwned);
  // Opens the awaited named pipe; true once it is open.
  bool OpenAwaited();
  // The length of the next write from the backlog's start.
  size_t NextChunk() const;
  // After a write of `nWritten` of the `nChunk` bytes at the backlog's
  // start took only part of them: cuts a regular file back to the end of
  // the last whole line written and returns how many bytes stay written.
  size_t CutBack(size_t nWritten);
  void Consume(size_t nBytes);
  void OnWritten();
  void OnError(int nErrno);
  void OnReaderGone();
  // Drops the waiting lines beyond the limit, or from `nKeep` bytes on.
  void Trim();
  void DropFrom(size_t nKeep);
  void Note(const std::string& strNote) { m_vecNotes.push_back(strNote); }
  std::string Dropped() const;

  std::string m_strPath;  // empty: the standard descriptor
  int m_nStdFd = -1;
  std::string m_strWhat;
  int m_nFd = -1;
  bool m_bOwnsFd = false;
  Kind m_eKind = kOther;
  bool m_bAppend = false;       // the file was opened for appending
  bool m_bNeedLineEnd = false;  // the file ends inside a line: "\n" goes first
  bool m_bAwaitReader = false;  // a named pipe path whose reader is awaited
  bool m_bGone = false;         // the reader of a standard descriptor has gone
  int m_nErrno = 0;          // the error of the last write (or kPartialWrite), 0 after a good one
  bool m_bTroubled = false;  // a note of trouble was given; the next good write is noted
  bool m_bDropping = false;  // lines are dropped now (noted once)
  size_t m_nLimit = kDefaultBacklog;
  bool m_bHoldForSlowReader = false;
  std::string m_strBacklog;  // waiting lines: [m_nStart, size)
  size_t m_nStart = 0;
  size_t m_nFrontWritten = 0;  // bytes of the first waiting line already written
  long long m_nDroppedSinceNote = 0;
  long long m_nDroppedTotal = 0;
  std::vector<std::string> m_vecNotes;
};
