#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "JournalReplayInput.h"

// The input lines of a replay: the LOGFILEs one after the other, "-" being
// standard input, read in batches. Used from one thread.
class CReplayInput {
 public:
  CReplayInput() = default;
  ~CReplayInput();
  CReplayInput(const CReplayInput&) = delete;
  CReplayInput& operator=(const CReplayInput&) = delete;

  // Checks that every path can be read as a log: it exists, is not a
  // directory, can be opened by this user and is not compressed. True when
  // all can; false with `strError` set to one line naming the first that
  // cannot. Files are opened again, in turn, as the reading reaches them.
  bool Open(const std::vector<std::string>& vecPaths, std::string& strError);

  // Reads the sshd entries of a journal file or directory instead, as the
  // lines a syslog daemon writes for them (see CJournalReplayInput). True
  // when it can be read; false with `strError` set to one line.
  bool OpenJournal(const std::string& strPath, std::string& strError);

  // Appends up to `nMaxLines` further lines to `strBatch`, each ending in
  // "\n" (a last line without one gets it). True with `nLines` set to the
  // number appended, 0 once all input is read; false with `strError` set
  // when a file cannot be read (errno tells EINTR apart).
  bool ReadBatch(size_t nMaxLines, std::string& strBatch, size_t& nLines, std::string& strError);

  // Lines and bytes handed out so far.
  long long LinesRead() const { return m_nLines; }
  long long BytesRead() const { return m_nBytes; }
  // The sum of the inputs' sizes when all are regular files, else -1.
  long long TotalBytes() const { return m_nTotalBytes; }

 private:
  bool OpenNext(std::string& strError);
  void CloseCurrent();

  std::unique_ptr<CJournalReplayInput> m_pJournal;  // set by OpenJournal
  std::vector<std::string> m_vecPaths;
  size_t m_nNext = 0;             // index of the next path to open
  FILE* m_pFile = nullptr;        // the file being read, or null
  std::string m_strCurrent;       // its path as given
  std::vector<char> m_vecBuffer;  // the stream buffer of m_pFile
  char* m_pLine = nullptr;        // getline's buffer
  size_t m_nLineCapacity = 0;
  long long m_nLines = 0;
  long long m_nBytes = 0;
  long long m_nTotalBytes = -1;
};
