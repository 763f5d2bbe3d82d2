/*
 * Queues text lines in memory and writes them to a file, pipe, socket or terminal as far as it
 * accepts them. Take appends to m_strBacklog; Write sends chunks sized by NextChunk, and Consume
 * moves m_nStart past what was taken. Short writes to a regular file go through CutBack, errors
 * through OnError or OnReaderGone, and Trim then enforces the limit. m_nFrontWritten records how
 * much of the first waiting line is already out, so that its rest is not mistaken for a new line.
 * Open comes before the first Write, and TakeNotes collects the messages gathered on the way.
 */
#include "LineWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Where a standard descriptor is opened again, privately.
std::string ProcFdPath(int nFd) { return "/proc/self/fd/" + std::to_string(nFd); }

// O_NOCTTY matters when a terminal is opened again: it must not become the controlling terminal of
// the process.
int OpenRetrying(const std::string& strPath, int nFlags, mode_t nMode = 0) {
  int nFd;
  do {
    nFd = open(strPath.c_str(), nFlags | O_CLOEXEC | O_NOCTTY, nMode);
  } while (nFd < 0 && errno == EINTR);
  return nFd;
}

// Opens `strPath` for appending without waiting: a named pipe without a
// reader fails with ENXIO instead of blocking.
int OpenAppendNonBlocking(const std::string& strPath) {
  return OpenRetrying(strPath, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0640);
}

// True when the regular file `nFd`, written at its end, ends inside a line.
// It is read through a descriptor of its own; false when it cannot be.
bool EndsInsideLine(int nFd, const std::string& strPath) {
  struct stat st;
  if (fstat(nFd, &st) != 0 || st.st_size == 0) return false;
  int nRead = OpenRetrying(ProcFdPath(nFd), O_RDONLY | O_NONBLOCK);
  // The path is a second choice and may by now name another file, for example after a rotation,
  // hence the device and inode check below.
  if (nRead < 0 && !strPath.empty()) nRead = OpenRetrying(strPath, O_RDONLY | O_NONBLOCK);
  if (nRead < 0) return false;
  char c = '\n';
  struct stat stRead;
  bool bSame =
      fstat(nRead, &stRead) == 0 && stRead.st_dev == st.st_dev && stRead.st_ino == st.st_ino;
  bool bCut = bSame && pread(nRead, &c, 1, st.st_size - 1) == 1 && c != '\n';
  close(nRead);
  return bCut;
}

std::string Lines(long long nCount) {
  return std::to_string(nCount) + (nCount == 1 ? " line" : " lines");
}

// Rounds up, so a limit of 1 byte reads "1 MiB" rather than "0 MiB"; exactly 4 << 20 bytes still
// reads "4 MiB".
std::string MiB(size_t nBytes) { return std::to_string((nBytes + (1 << 20) - 1) >> 20) + " MiB"; }

}  // namespace

CLineWriter::~CLineWriter() { Close(); }

bool CLineWriter::Open(const std::string& strPath, int nStdFd, const std::string& strWhat,
                       std::string& strError) {
  Close();
  m_strWhat = strWhat;
  if (strPath.empty() || strPath == "-") {
    m_strPath.clear();
    m_nStdFd = nStdFd;
    struct stat st;
    if (fstat(nStdFd, &st) == 0 && S_ISREG(st.st_mode)) {
      // Used as it is: a fresh open through /proc would start at offset 0 without O_APPEND and
      // overwrite what the file already holds.
      Adopt(nStdFd, false);
      return true;
    }
    // Sockets are taken out before the /proc open, which fails on them with ENXIO and would be
    // read below as a reader that has gone.
    if (fstat(nStdFd, &st) == 0 && S_ISSOCK(st.st_mode)) {
      Adopt(nStdFd, false);  // written with MSG_DONTWAIT
      return true;
    }
    // A description of its own, so that making it non-blocking leaves the
    // shell's terminal or pipe as it is.
    int nFd = OpenRetrying(ProcFdPath(nStdFd), O_WRONLY | O_NONBLOCK);
    if (nFd >= 0) {
      Adopt(nFd, true);
      return true;
    }
    if (errno == ENXIO) {
      // A pipe whose reader has gone: no reader can come back.
      Adopt(nStdFd, false);
      m_bGone = true;
      m_bTroubled = true;
      Note("the reader of " + m_strWhat + " has gone; its lines are dropped");
      return true;
    }
    // No /proc: the descriptor itself. A pipe is made non-blocking; a
    // terminal, shared with the shell, stays as it is.
    Adopt(nStdFd, false);
    if (m_eKind == kPipe) fcntl(nStdFd, F_SETFL, fcntl(nStdFd, F_GETFL) | O_NONBLOCK);
    return true;
  }
  m_strPath = strPath;
  int nFd = OpenAppendNonBlocking(strPath);
  if (nFd >= 0) {
    Adopt(nFd, true);
    return true;
  }
  if (errno == ENXIO) {
    // Counts as success with m_nFd still -1; Write tries the open again through OpenAwaited once
    // lines wait.
    m_bAwaitReader = true;
    m_bTroubled = true;
    Note(m_strWhat + " has no reader; lines wait (at most " + MiB(m_nLimit) +
         ") until one opens it");
    return true;
  }
  strError = strerror(errno);
  return false;
}

bool CLineWriter::Reopen(std::string& strError) {
  if (m_strPath.empty()) return true;
  int nFd = OpenAppendNonBlocking(m_strPath);
  // The new descriptor is opened before the old one is closed, so a real error leaves the old file
  // in use. ENXIO is no error here, just a pipe without a reader.
  if (nFd < 0 && errno != ENXIO) {
    strError = strerror(errno);
    return false;
  }
  // What waits goes to the new file.
  if (m_bOwnsFd && m_nFd >= 0) close(m_nFd);
  m_nFd = -1;
  m_bOwnsFd = false;
  m_bNeedLineEnd = false;
  // An error of the old file says nothing about the new one. Clearing it lets the same error be
  // noted again and ends IsFailing.
  m_nErrno = 0;
  if (nFd >= 0) {
    m_bAwaitReader = false;
    Adopt(nFd, true);
  } else if (!m_bAwaitReader) {
    m_bAwaitReader = true;
    m_bTroubled = true;
    Note(m_strWhat + " has no reader; lines wait (at most " + MiB(m_nLimit) +
         ") until one opens it");
  }
  return true;
}

void CLineWriter::Close() {
  if (m_bOwnsFd && m_nFd >= 0) close(m_nFd);
  m_nFd = -1;
  m_bOwnsFd = false;
  m_bAwaitReader = false;
}

// Sets all that depends on the destination: its kind, its append mode and whether a line end must
// go first. Callers close the former descriptor beforehand, as m_nFd is simply overwritten.
void CLineWriter::Adopt(int nFd, bool bOwned) {
  m_nFd = nFd;
  m_bOwnsFd = bOwned;
  struct stat st;
  m_eKind = kOther;
  if (fstat(nFd, &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      m_eKind = kRegular;
    } else if (S_ISFIFO(st.st_mode)) {
      m_eKind = kPipe;
    } else if (S_ISSOCK(st.st_mode)) {
      m_eKind = kSocket;
    }
  }
  int nFlags = fcntl(nFd, F_GETFL);
  m_bAppend = nFlags >= 0 && (nFlags & O_APPEND) != 0;
  m_bNeedLineEnd = false;
  if (m_eKind == kRegular) {
    // Only where the writes land at the end of the file.
    struct stat stNow;
    // Without O_APPEND, writes land at the current offset, so a missing line end at the file's end
    // matters just when the two coincide.
    bool bAtEnd =
        m_bAppend || (fstat(nFd, &stNow) == 0 && lseek(nFd, 0, SEEK_CUR) == stNow.st_size);
    m_bNeedLineEnd = bAtEnd && EndsInsideLine(nFd, m_strPath);
  }
  m_nFrontWritten = 0;
}

void CLineWriter::SetBacklogLimit(size_t nBytes, bool bHoldForSlowReader) {
  m_nLimit = nBytes;
  m_bHoldForSlowReader = bHoldForSlowReader;
}

void CLineWriter::Take(std::string& strLines) {
  if (strLines.empty()) return;
  if (m_bGone) {
    long long nLines = std::count(strLines.begin(), strLines.end(), '\n');
    m_nDroppedSinceNote += nLines;
    m_nDroppedTotal += nLines;
    strLines.clear();
    return;
  }
  if (!HasBacklog()) {
    // Swapping avoids a copy and hands the old buffer's capacity back to the caller.
    m_strBacklog.swap(strLines);
    m_nStart = 0;
  } else {
    // The written front is removed once it is over 1 MiB and over half the buffer. With 3 of 5 MiB
    // written, 2 MiB are moved, so the cost of moving stays below what was already written.
    if (m_nStart > (1 << 20) && m_nStart * 2 > m_strBacklog.size()) {
      m_strBacklog.erase(0, m_nStart);
      m_nStart = 0;
    }
    m_strBacklog += strLines;
  }
  strLines.clear();
}

bool CLineWriter::OpenAwaited() {
  int nFd = OpenAppendNonBlocking(m_strPath);
  if (nFd < 0) {
    // Write comes here again and again while the pipe is awaited, so an error is noted when it
    // differs from the last one. ENXIO was noted when the waiting began.
    if (errno != ENXIO && errno != m_nErrno) {
      m_nErrno = errno;
      m_bTroubled = true;
      Note("cannot open " + m_strWhat + ": " + strerror(errno) + "; lines wait (at most " +
           MiB(m_nLimit) + ")");
    }
    return false;
  }
  m_bAwaitReader = false;
  m_nErrno = 0;
  Adopt(nFd, true);
  return true;
}

size_t CLineWriter::NextChunk() const {
  const char* pStart = m_strBacklog.data() + m_nStart;
  size_t nPending = m_strBacklog.size() - m_nStart;
  if (m_eKind == kRegular) return nPending;
  // Whole lines in at most PIPE_BUF bytes; a longer first line alone.
  if (m_nFrontWritten == 0) {
    // With a PIPE_BUF of 4096 and lines of 3000, 1000 and 500 bytes, the window ends inside the
    // third line, so 4000 bytes go now and 500 next.
    size_t nWindow = std::min<size_t>(nPending, PIPE_BUF);
    const void* pLast = memrchr(pStart, '\n', nWindow);
    if (pLast != nullptr) return static_cast<const char*>(pLast) - pStart + 1;
  }
  // Reached for an overlong line or the rest of a line begun. It goes alone, so the lines after it
  // start a chunk of their own.
  const void* pEnd = memchr(pStart, '\n', nPending);
  return pEnd == nullptr ? nPending : static_cast<const char*>(pEnd) - pStart + 1;
}

// If 5 bytes of "ab\ncdef\n" were taken, the last line end is at index 2: nKeep is 3, nCut is 2,
// and the file loses "cd", which stays in the backlog. Returning nWritten instead means nothing
// was cut.
size_t CLineWriter::CutBack(size_t nWritten) {
  if (m_eKind != kRegular) return nWritten;
  const char* pStart = m_strBacklog.data() + m_nStart;
  const void* pLast = memrchr(pStart, '\n', nWritten);
  size_t nKeep = pLast == nullptr ? 0 : static_cast<const char*>(pLast) - pStart + 1;
  size_t nCut = nWritten - nKeep;
  if (nCut == 0) return nWritten;
  struct stat st;
  off_t nEnd = m_bAppend ? -1 : lseek(m_nFd, 0, SEEK_CUR);
  if (fstat(m_nFd, &st) != 0) return nWritten;
  if (m_bAppend) nEnd = st.st_size;
  // Only when the cut part is the file's end: nobody wrote after it.
  if (nEnd != st.st_size || ftruncate(m_nFd, nEnd - static_cast<off_t>(nCut)) != 0) {
    return nWritten;  // the line goes on from where it was cut
  }
  // ftruncate does not move the offset. Left beyond the new end, it would make the next write
  // leave a gap of zero bytes.
  if (!m_bAppend) lseek(m_nFd, nEnd - static_cast<off_t>(nCut), SEEK_SET);
  return nKeep;
}

// Taking "ab\ncd" leaves m_nFrontWritten at 2, the bytes after the last line end. Without a line
// end the count adds up over several writes.
void CLineWriter::Consume(size_t nBytes) {
  const char* pStart = m_strBacklog.data() + m_nStart;
  const void* pLast = memrchr(pStart, '\n', nBytes);
  if (pLast == nullptr) {
    m_nFrontWritten += nBytes;
  } else {
    m_nFrontWritten = pStart + nBytes - static_cast<const char*>(pLast) - 1;
  }
  m_nStart += nBytes;
  if (m_nStart == m_strBacklog.size()) {
    m_strBacklog.clear();
    m_nStart = 0;
  }
}

void CLineWriter::Write() {
  if (m_bGone) {
    DropFrom(0);
    return;
  }
  if (m_nFd < 0) {
    // An awaited pipe is opened only when there is something to write. Otherwise the backlog is
    // just held to its limit.
    if (!m_bAwaitReader || !HasBacklog() || !OpenAwaited()) {
      Trim();
      return;
    }
  }
  bool bPartial = false;  // a regular file took part of a write
  while (m_bNeedLineEnd || HasBacklog()) {
    const char* pData = m_bNeedLineEnd ? "\n" : m_strBacklog.data() + m_nStart;
    size_t nChunk = m_bNeedLineEnd ? 1 : NextChunk();
    // MSG_NOSIGNAL makes a closed socket give EPIPE instead of SIGPIPE. For a pipe, write gives
    // EPIPE only if the process ignores or handles that signal.
    ssize_t nWritten = m_eKind == kSocket ? send(m_nFd, pData, nChunk, MSG_DONTWAIT | MSG_NOSIGNAL)
                                          : write(m_nFd, pData, nChunk);
    if (nWritten < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // a slow reader
      if (errno == EPIPE) {
        OnReaderGone();
      } else {
        OnError(errno);
      }
      break;
    }
    if (m_bNeedLineEnd) {
      // Until this byte is out no line may follow, or it would be joined to the cut one.
      m_bNeedLineEnd = nWritten != 1;
      if (m_bNeedLineEnd) break;
      continue;
    }
    if (static_cast<size_t>(nWritten) == nChunk) {
      Consume(nChunk);
      OnWritten();
      continue;
    }
    if (m_eKind != kRegular) {
      // The rest of a long line waits for the reader.
      Consume(static_cast<size_t>(nWritten));
      OnWritten();
      break;
    }
    // A regular file that takes part of a write is full: the next write
    // tells why, unless this one made no progress either.
    size_t nKept = CutBack(static_cast<size_t>(nWritten));
    if (nKept > 0) Consume(nKept);
    // The first short write is followed by another try, which normally fails with the real reason,
    // such as a full disk. A later short write that keeps nothing ends the loop; without this
    // check the same bytes could be written and cut back forever.
    if (bPartial && nKept == 0) {
      OnError(kPartialWrite);
      break;
    }
    bPartial = true;
  }
  Trim();
}

void CLineWriter::OnWritten() {
  m_nErrno = 0;
  m_bDropping = false;
  // Notes come in pairs: one when trouble starts, one at the first good write after it, with the
  // lines dropped in between.
  if (!m_bTroubled) return;
  m_bTroubled = false;
  std::string strNote = m_strWhat + " takes lines again";
  if (m_nDroppedSinceNote > 0) strNote += "; " + Dropped();
  Note(strNote);
  m_nDroppedSinceNote = 0;
}

void CLineWriter::OnError(int nErrno) {
  // Each Write meets a lasting error again; the note is given once per change. Nothing is dropped
  // here, as Trim decides that.
  if (nErrno == m_nErrno) return;
  m_nErrno = nErrno;
  m_bTroubled = true;
  std::string strWhy = nErrno == kPartialWrite
                           ? "it takes only part of a line (a full disk or a file size limit)"
                           : strerror(nErrno);
  Note("cannot write " + m_strWhat + ": " + strWhy + "; lines wait (at most " + MiB(m_nLimit) +
       ") and are written once it takes them");
}

void CLineWriter::OnReaderGone() {
  // An empty path means an inherited descriptor, which cannot be opened again, so the state is
  // final and Take discards from now on.
  if (m_strPath.empty()) {
    m_bGone = true;
    m_bTroubled = true;
    Note("the reader of " + m_strWhat + " has gone; its lines are dropped");
    DropFrom(0);
    return;
  }
  // A named pipe by its path: a new reader may open it.
  if (m_bOwnsFd) close(m_nFd);
  m_nFd = -1;
  m_bOwnsFd = false;
  m_bAwaitReader = true;
  m_bTroubled = true;
  Note(m_strWhat + " has no reader; lines wait (at most " + MiB(m_nLimit) + ") until one opens it");
  // A new reader gets whole lines: the rest of a line begun is dropped.
  if (m_nFrontWritten > 0 && HasBacklog()) {
    const char* pStart = m_strBacklog.data() + m_nStart;
    const void* pEnd = memchr(pStart, '\n', m_strBacklog.size() - m_nStart);
    size_t nRest = pEnd == nullptr ? m_strBacklog.size() - m_nStart
                                   : static_cast<const char*>(pEnd) - pStart + 1;
    ++m_nDroppedSinceNote;
    ++m_nDroppedTotal;
    m_nFrontWritten = 0;
    m_nStart += nRest;
    if (m_nStart == m_strBacklog.size()) {
      m_strBacklog.clear();
      m_nStart = 0;
    }
  }
}

void CLineWriter::Trim() {
  if (!HasBacklog()) return;
  size_t nPending = m_strBacklog.size() - m_nStart;
  if (nPending <= m_nLimit) return;
  // Holding covers a slow or absent reader only; under a failing destination the backlog is still
  // cut.
  if (m_bHoldForSlowReader && IsAwaited()) return;
  const char* pStart = m_strBacklog.data() + m_nStart;
  size_t nKeep = 0;
  if (m_nLimit > 0) {
    // Keeps the oldest whole lines that fit. With a limit of 10 and lines of 6, 3 and 4 bytes, the
    // ends lie at 6, 9 and 13, so 9 bytes stay and the newest line goes.
    const void* pLast = memrchr(pStart, '\n', m_nLimit);
    if (pLast != nullptr) nKeep = static_cast<const char*>(pLast) - pStart + 1;
  }
  // Kept even beyond the limit: without its rest, the next line would be joined to the part
  // already written.
  if (m_nFrontWritten > 0 && nKeep == 0) {
    // The rest of a line begun stays.
    const void* pEnd = memchr(pStart, '\n', nPending);
    nKeep = pEnd == nullptr ? nPending : static_cast<const char*>(pEnd) - pStart + 1;
  }
  if (!m_bDropping) {
    m_bDropping = true;
    m_bTroubled = true;
    Note(MiB(m_nLimit) + " of lines wait for " + m_strWhat +
         "; newer lines are dropped until it takes them");
  }
  DropFrom(nKeep);
}

// nKeep counts from m_nStart and must fall on a line end, or a cut line would stay in the backlog.
void CLineWriter::DropFrom(size_t nKeep) {
  if (!HasBacklog()) return;
  size_t nFrom = m_nStart + nKeep;
  long long nLines = std::count(m_strBacklog.begin() + nFrom, m_strBacklog.end(), '\n');
  m_nDroppedSinceNote += nLines;
  m_nDroppedTotal += nLines;
  m_strBacklog.resize(nFrom);
  if (nKeep == 0) {
    m_strBacklog.clear();
    m_nStart = 0;
    m_nFrontWritten = 0;
  }
}

void CLineWriter::WriteWaiting() {
  Write();
  // Stops on an error or while a pipe has no reader, even with lines left, as there is then no
  // descriptor worth polling. The timeout of one second just leads to another try.
  while (IsAwaited() && m_nFd >= 0) {
    pollfd entry = {m_nFd, POLLOUT, 0};
    poll(&entry, 1, 1000);
    Write();
  }
}

void CLineWriter::Drain(long nMs) {
  // A steady clock, so setting the system time cannot stretch or shorten the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
  for (;;) {
    // Comes before the deadline check, so even nMs of 0 gives one try.
    Write();
    if (!HasBacklog()) break;
    long nLeft = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count());
    if (nLeft <= 0) break;
    if (IsAwaited() && m_nFd >= 0) {
      pollfd entry = {m_nFd, POLLOUT, 0};
      poll(&entry, 1, static_cast<int>(std::min(nLeft, 100L)));
    } else {
      // On a full disk poll would report the file ready at once, and an awaited pipe has no
      // descriptor; sleeping keeps the loop from spinning.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(nLeft, 50L)));
    }
  }
  DropFrom(0);
  if (m_nDroppedSinceNote > 0) {
    Note(Dropped() + " (" + m_strWhat + " did not take them before the stop)");
    m_nDroppedSinceNote = 0;
  }
}

bool CLineWriter::IsAwaited() const { return HasBacklog() && !IsFailing(); }

int CLineWriter::PollDescriptor() const { return IsAwaited() ? m_nFd : -1; }

bool CLineWriter::Identity(dev_t& nDevice, ino_t& nInode) const {
  struct stat st;
  if (m_nFd < 0 || fstat(m_nFd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  nDevice = st.st_dev;
  nInode = st.st_ino;
  return true;
}

bool CLineWriter::IsTerminal() const { return m_nFd >= 0 && isatty(m_nFd) == 1; }

void CLineWriter::TakeNotes(std::vector<std::string>& vecNotes) {
  for (std::string& strNote : m_vecNotes) vecNotes.push_back(std::move(strNote));
  m_vecNotes.clear();
}

std::string CLineWriter::Dropped() const {
  return Lines(m_nDroppedSinceNote) + (m_nDroppedSinceNote == 1 ? " was" : " were") + " dropped";
}
