#pragma once

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CrackLimits.h"
#include "JournalReplayInput.h"

// What the replayed lines looked like, for telling an operator why the
// module recognised none of them. Counted only while scanning is on.
struct stInputHints {
  long long nLinesWithNul = 0;    // lines holding a NUL byte
  long long nSshdLines = 0;       // lines naming sshd ("sshd[", "sshd:", "sshd-session[")
  long long nSshdLoginLines = 0;  // of those, lines with a login phrase
  std::string strFirstLoginLine;  // the first of those, shortened, controls shown as "?"
  long long nCutLines = 0;        // lines longer than the line bound (counted always)
};

// The input lines of a replay: the LOGFILEs one after the other, "-" being
// standard input, read in batches with bounded memory. Used from one thread.
class CReplayInput {
 public:
  // The longest line handed on, the module's own line bound: a longer line
  // is cut to its first kMaxLineLength bytes and the rest skipped.
  static const size_t kMaxLineLength = crack::kMaxLineLength;

  CReplayInput() = default;
  ~CReplayInput();
  CReplayInput(const CReplayInput&) = delete;
  CReplayInput& operator=(const CReplayInput&) = delete;

  // Checks that every input can be read as a text log: it exists, is not a
  // directory or a device (a terminal is fine), can be opened by this user,
  // and its first bytes are neither compressed nor binary (a NUL byte).
  // Standard input is examined too: its first bytes are read here and kept.
  // True when all can; false with `strError` set to one line naming the
  // first that cannot. Files are opened again, in turn, as the reading
  // reaches them.
  bool Open(const std::vector<std::string>& vecPaths, std::string& strError);

  // Reads the sshd entries of a journal file or directory instead, as the
  // lines a syslog daemon writes for them (see CJournalReplayInput). True
  // when it can be read; false with `strError` set to one line.
  bool OpenJournal(const std::string& strPath, std::string& strError);

  // Appends up to `nMaxLines` further lines to `strBatch`, each ending in
  // "\n" (a last line without one gets it). True with `nLines` set to the
  // number appended, 0 once all input is read; false with `strError` set
  // when a file cannot be read (errno tells EINTR apart). Each cut line is
  // logged at level 2.
  bool ReadBatch(size_t nMaxLines, std::string& strBatch, size_t& nLines, std::string& strError);

  // Turns the counting of stInputHints on or off (on at first).
  void SetScanning(bool bScanning) { m_bScanning = bScanning; }
  const stInputHints& Hints() const { return m_hints; }

  // Lines and bytes handed out or skipped so far.
  long long LinesRead() const { return m_nLines; }
  long long BytesRead() const { return m_nBytes; }
  // The sum of the inputs' sizes when all are regular files, else -1.
  long long TotalBytes() const { return m_nTotalBytes; }
  // The device and inode of every input that Open examined.
  const std::vector<std::pair<dev_t, ino_t>>& Identities() const { return m_vecIdentities; }

 private:
  bool OpenNext(std::string& strError);
  void CloseCurrent();
  // Reads more of the current input into the buffer. False on a read error
  // (`strError` set); true with m_bEnd set at its end.
  bool Fill(std::string& strError);
  // Hands on one whole line (without its line end), cut when too long.
  void TakeLine(const char* pData, size_t nSize, std::string& strBatch);
  void Scan(const char* pData, size_t nSize);

  std::unique_ptr<CJournalReplayInput> m_pJournal;  // set by OpenJournal
  std::vector<std::string> m_vecPaths;
  size_t m_nNext = 0;             // index of the next path to open
  int m_nFd = -1;                 // the input being read, or -1
  std::string m_strCurrent;       // its path as given
  long long m_nCurrentLine = 0;   // lines of it handed on
  std::vector<char> m_vecBuffer;  // read, not yet handed on: [m_nStart, m_nEnd)
  size_t m_nStart = 0;
  size_t m_nEnd = 0;
  bool m_bEnd = false;         // the current input has no more bytes
  std::string m_strPartial;    // the start of a line that crossed a refill
  bool m_bSkipping = false;    // the rest of a cut line is being skipped
  std::string m_strStdinHead;  // what Open read from standard input
  bool m_bScanning = true;
  stInputHints m_hints;
  long long m_nLines = 0;
  long long m_nBytes = 0;
  long long m_nTotalBytes = -1;
  std::vector<std::pair<dev_t, ino_t>> m_vecIdentities;
};
