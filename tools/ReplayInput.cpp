/*
 * Turns log files, standard input or a journal into batches of newline-ended lines, holding one
 * read buffer and the start of one unfinished line. Open checks the paths up front and closes the
 * files again; ReadBatch then opens them one by one, fills the buffer and cuts lines out of it,
 * passing each through TakeLine, which counts, shortens and scans it. A line that crosses a refill
 * is gathered in m_strPartial. Open or OpenJournal must have succeeded before ReadBatch, and
 * m_pJournal decides which source is read.
 */
#include "ReplayInput.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "vek/LogMessage.h"

namespace {

const size_t kReadBuffer = 1 << 20;
// How much of each input's start is examined for compression and binary data.
const size_t kHeadSize = 4096;
const size_t kShownLineLength = 160;

std::string DisplayName(const std::string& strPath) {
  return strPath == "-" ? "standard input" : strPath;
}

// The name of the compression whose magic bytes start `pHead`, or null.
const char* CompressionName(const unsigned char* pHead, size_t nSize) {
  if (nSize >= 2 && pHead[0] == 0x1f && pHead[1] == 0x8b) return "gzip";
  if (nSize >= 3 && memcmp(pHead, "BZh", 3) == 0) return "bzip2";
  // The literal is split because "\xfd7" would read the 7 as a further hex digit of the escape.
  if (nSize >= 6 && memcmp(pHead,
                           "\xfd"
                           "7zXZ\0",
                           6) == 0)
    return "xz";
  if (nSize >= 4 && memcmp(pHead, "\x28\xb5\x2f\xfd", 4) == 0) return "zstd";
  return nullptr;
}

// Why the first bytes of an input are no text log, or empty.
std::string HeadProblem(const std::string& strPath, const std::string& strHead) {
  const unsigned char* pHead = reinterpret_cast<const unsigned char*>(strHead.data());
  if (const char* pszKind = CompressionName(pHead, strHead.size())) {
    std::string strKind = pszKind;
    std::string strCat = strKind == "gzip"    ? "zcat"
                         : strKind == "bzip2" ? "bzcat"
                         : strKind == "xz"    ? "xzcat"
                                              : "zstdcat";
    return DisplayName(strPath) + " is compressed (" + strKind + "); uncompress it " +
           (strPath == "-" ? "first" : "onto standard input") + ", e.g. " + strCat + " " +
           (strPath == "-" ? "FILE" : strPath) + " | crackhost replay -";
  }
  // Comes after the compression check because compressed data often holds NUL bytes too and would
  // otherwise be reported as merely binary.
  if (memchr(strHead.data(), '\0', strHead.size()) != nullptr) {
    return DisplayName(strPath) + " holds binary data (a NUL byte in its first " +
           std::to_string(kHeadSize) + " bytes), not a text log";
  }
  return "";
}

// Checks what the descriptor is: a directory or a device other than a
// terminal cannot be a log. Fills `st`.
bool CheckKind(int nFd, const std::string& strPath, struct stat& st, std::string& strError) {
  if (fstat(nFd, &st) != 0) {
    strError = "cannot read " + DisplayName(strPath) + ": " + strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    strError = "cannot read " + DisplayName(strPath) + ": it is a directory, not a log file";
    return false;
  }
  // A terminal is a character device as well, so isatty lets it through while /dev/zero, for one,
  // is refused. Pipes are neither kind and pass.
  if ((S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && isatty(nFd) != 1) {
    strError = "cannot read " + DisplayName(strPath) + ": it is a device, not a log file";
    return false;
  }
  return true;
}

// Retries a read that a signal interrupted. Open uses it for its check of standard input; Fill
// does not, so that a signal can end a wait for input there.
ssize_t ReadRetrying(int nFd, char* pBuffer, size_t nSize) {
  ssize_t nRead;
  do {
    nRead = read(nFd, pBuffer, nSize);
  } while (nRead < 0 && errno == EINTR);
  return nRead;
}

}  // namespace

CReplayInput::~CReplayInput() { CloseCurrent(); }

bool CReplayInput::Open(const std::vector<std::string>& vecPaths, std::string& strError) {
  m_vecPaths = vecPaths;
  m_nNext = 0;
  long long nTotal = 0;
  bool bStdinSeen = false;
  for (const std::string& strPath : vecPaths) {
    struct stat st;
    std::string strHead;
    if (strPath == "-") {
      // -1 marks the total as unknown and sticks: the file branch adds a size only while the total
      // is not negative.
      nTotal = -1;
      if (bStdinSeen) continue;
      bStdinSeen = true;
      if (!CheckKind(STDIN_FILENO, strPath, st, strError)) return false;
      m_vecIdentities.emplace_back(st.st_dev, st.st_ino);
      // A terminal has nothing to examine until someone types, so reading it here would hold up
      // the start.
      if (isatty(STDIN_FILENO) == 1) continue;
      // Enough for the magic bytes; a pipe may give less at a time.
      char szHead[kHeadSize];
      while (m_strStdinHead.size() < 8) {
        // The size asked for shrinks by what is already kept, so the head stays within kHeadSize:
        // after 3 bytes, at most 4093 more are read.
        ssize_t nRead = ReadRetrying(STDIN_FILENO, szHead, sizeof(szHead) - m_strStdinHead.size());
        if (nRead < 0) {
          strError = "cannot read standard input: " + std::string(strerror(errno));
          return false;
        }
        if (nRead == 0) break;
        m_strStdinHead.append(szHead, static_cast<size_t>(nRead));
      }
      strHead = m_strStdinHead;
    } else {
      int nFd;
      do {
        nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
      } while (nFd < 0 && errno == EINTR);
      if (nFd < 0) {
        strError = "cannot read " + strPath + ": " + strerror(errno);
        return false;
      }
      bool bOk = CheckKind(nFd, strPath, st, strError);
      if (bOk) m_vecIdentities.emplace_back(st.st_dev, st.st_ino);
      // Only a regular file is read ahead: it is opened afresh later, and bytes taken from a named
      // pipe here would be lost to that later reading.
      if (bOk && S_ISREG(st.st_mode)) {
        if (nTotal >= 0) nTotal += st.st_size;
        char szHead[kHeadSize];
        ssize_t nRead = pread(nFd, szHead, sizeof(szHead), 0);
        if (nRead > 0) strHead.assign(szHead, static_cast<size_t>(nRead));
      } else if (bOk) {
        nTotal = -1;
      }
      close(nFd);
      if (!bOk) return false;
    }
    std::string strProblem = HeadProblem(strPath, strHead);
    if (!strProblem.empty()) {
      strError = strProblem;
      return false;
    }
  }
  m_nTotalBytes = nTotal;
  m_vecBuffer.resize(kReadBuffer);
  return true;
}

bool CReplayInput::OpenJournal(const std::string& strPath, std::string& strError) {
  // Journal lines do not pass through TakeLine, so the hints stay at zero in this mode, and
  // m_nTotalBytes keeps its -1.
  m_pJournal.reset(new CJournalReplayInput());
  if (m_pJournal->Open(strPath, strError)) return true;
  m_pJournal.reset();
  return false;
}

// Resets all that is kept per input, so that no partial line or skipping carries over from one
// file into the next.
bool CReplayInput::OpenNext(std::string& strError) {
  const std::string& strPath = m_vecPaths[m_nNext++];
  m_strCurrent = strPath;
  m_nCurrentLine = 0;
  m_nStart = 0;
  m_nEnd = 0;
  m_bEnd = false;
  m_bSkipping = false;
  m_strPartial.clear();
  if (strPath == "-") {
    m_nFd = STDIN_FILENO;
    // Puts the bytes that Open took back in front of the rest; at most kHeadSize of them, they fit
    // the buffer easily. They are counted as read only now, and clearing the head keeps a second
    // "-" from replaying them.
    memcpy(m_vecBuffer.data(), m_strStdinHead.data(), m_strStdinHead.size());
    m_nEnd = m_strStdinHead.size();
    m_nBytes += static_cast<long long>(m_strStdinHead.size());
    m_strStdinHead.clear();
    return true;
  }
  do {
    m_nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
  } while (m_nFd < 0 && errno == EINTR);
  if (m_nFd < 0) {
    strError = "cannot read " + strPath + ": " + strerror(errno);
    return false;
  }
  return true;
}

void CReplayInput::CloseCurrent() {
  // Descriptor 0 stays open: "-" may be named again, and once closed, its number would go to the
  // next file opened.
  if (m_nFd > STDIN_FILENO) close(m_nFd);
  m_nFd = -1;
}

bool CReplayInput::Fill(std::string& strError) {
  m_nStart = 0;
  m_nEnd = 0;
  // Makes one attempt only: EINTR goes back to the caller, which can then look at its signal flag.
  // The partial line and the descriptor are kept, so a further ReadBatch goes on from the same
  // place.
  ssize_t nRead = read(m_nFd, m_vecBuffer.data(), m_vecBuffer.size());
  if (nRead < 0) {
    // Building the message may change errno, which the caller needs to recognise EINTR, so it is
    // saved and put back.
    int nErrno = errno;
    strError = "cannot read " + DisplayName(m_strCurrent) + ": " + strerror(nErrno);
    errno = nErrno;
    return false;
  }
  if (nRead == 0) m_bEnd = true;
  m_nEnd = static_cast<size_t>(nRead);
  m_nBytes += nRead;
  return true;
}

void CReplayInput::Scan(const char* pData, size_t nSize) {
  if (memchr(pData, '\0', nSize) != nullptr) ++m_hints.nLinesWithNul;
  // sshd's tag, also as newer versions write it for a session's process.
  if (memmem(pData, nSize, "sshd[", 5) == nullptr && memmem(pData, nSize, "sshd:", 5) == nullptr &&
      memmem(pData, nSize, "sshd-session[", 13) == nullptr) {
    return;
  }
  ++m_hints.nSshdLines;
  // The missing first letter lets the last phrase match both "Authentication failure" and
  // "authentication failure".
  static const char* const kLoginPhrases[] = {"Failed ", "Accepted ", "uthentication failure"};
  bool bLogin = false;
  for (const char* pszPhrase : kLoginPhrases) {
    bLogin = bLogin || memmem(pData, nSize, pszPhrase, strlen(pszPhrase)) != nullptr;
  }
  if (!bLogin) return;
  if (m_hints.nSshdLoginLines++ == 0) {
    std::string strShown(pData, std::min(nSize, kShownLineLength));
    for (char& c : strShown) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would turn into question marks.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    if (nSize > kShownLineLength) strShown += "...";
    m_hints.strFirstLoginLine = strShown;
  }
}

void CReplayInput::TakeLine(const char* pData, size_t nSize, std::string& strBatch) {
  ++m_nLines;
  ++m_nCurrentLine;
  if (nSize > kMaxLineLength) {
    nSize = kMaxLineLength;
    ++m_hints.nCutLines;
    vek::CLogMessage::GetInstance()->WriteLogMessage(
        "crackhost: replay: line " + std::to_string(m_nCurrentLine) + " of " +
            DisplayName(m_strCurrent) + " is longer than " + std::to_string(kMaxLineLength) +
            " bytes; only its first " + std::to_string(kMaxLineLength) + " are replayed",
        vek::VEK_LOG_ERROR);
  }
  // Scans after the cut, so the hints describe what is handed on: a phrase beyond the bound does
  // not count.
  if (m_bScanning) Scan(pData, nSize);
  strBatch.append(pData, nSize);
  strBatch += '\n';
}

bool CReplayInput::ReadBatch(size_t nMaxLines, std::string& strBatch, size_t& nLines,
                             std::string& strError) {
  nLines = 0;
  if (m_pJournal) {
    size_t nBefore = strBatch.size();
    if (!m_pJournal->ReadBatch(nMaxLines, strBatch, nLines, strError)) return false;
    m_nLines += static_cast<long long>(nLines);
    m_nBytes += static_cast<long long>(strBatch.size() - nBefore);
    return true;
  }
  // Each turn takes one step: open an input, refill, finish an input, or deal with a line. Only
  // lines handed on count towards nMaxLines, so a batch can span several files.
  while (nLines < nMaxLines) {
    if (m_nFd < 0) {
      if (m_nNext >= m_vecPaths.size()) return true;
      if (!OpenNext(strError)) return false;
    }
    if (m_nStart == m_nEnd) {
      if (!m_bEnd) {
        if (!Fill(strError)) return false;
        continue;
      }
      // What is left here is a last line without a line end. A file that ends in "\n" leaves
      // nothing, so it gives no extra empty line.
      if (!m_strPartial.empty() && !m_bSkipping) {
        TakeLine(m_strPartial.data(), m_strPartial.size(), strBatch);
        ++nLines;
      }
      m_strPartial.clear();
      CloseCurrent();
      continue;
    }
    const char* pData = m_vecBuffer.data() + m_nStart;
    size_t nAvailable = m_nEnd - m_nStart;
    const char* pEnd = static_cast<const char*>(memchr(pData, '\n', nAvailable));
    if (pEnd == nullptr) {
      // The line goes on past the buffer: keep its start, at most one
      // bound's worth, and hand it on cut once it is known to be too long.
      m_nStart = m_nEnd;
      if (m_bSkipping) continue;
      m_strPartial.append(pData, nAvailable);
      if (m_strPartial.size() > kMaxLineLength) {
        TakeLine(m_strPartial.data(), m_strPartial.size(), strBatch);
        ++nLines;
        m_strPartial.clear();
        m_bSkipping = true;
      }
      continue;
    }
    size_t nLength = static_cast<size_t>(pEnd - pData);
    m_nStart += nLength + 1;
    // This line end closes a line already handed on cut, so the text before it is dropped without
    // being counted again.
    if (m_bSkipping) {
      m_bSkipping = false;
      continue;
    }
    if (m_strPartial.empty()) {
      TakeLine(pData, nLength, strBatch);
    } else {
      // One byte over the bound is enough for TakeLine to see that the line is too long, and it
      // limits the copy. With "Fai" kept from one buffer and "led\n" starting the next, TakeLine
      // gets "Failed".
      m_strPartial.append(pData, std::min(nLength, kMaxLineLength + 1));
      TakeLine(m_strPartial.data(), m_strPartial.size(), strBatch);
      m_strPartial.clear();
    }
    ++nLines;
  }
  return true;
}
