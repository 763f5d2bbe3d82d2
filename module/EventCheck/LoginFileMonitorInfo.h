#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "vek/FileCom.h"

// The read state of one tailed login log. Created only by
// CSysLoginLog::AddMonitorFile; owned through a linked_ptr by its map of
// monitored files, keyed by m_strFilePath, for the life of the source.
// Guarded by the source's lock.
//
// Between reads the record keeps the file it follows open (m_pFile), so
// that a file renamed away or deleted is still read to its end through that
// descriptor, wherever it went, before the file then at the path is taken
// up. It holds that one descriptor at most: the descriptor goes when the
// record does, or when its file has been read to its end and the next file
// is taken.
class CLoginFileMonitorInfo {
 public:
  // How the followed file stands to the path.
  enum eFollow {
    kAtPath,    // it is the file at the path
    kLeftPath,  // renamed or deleted: read to its end, then the files that
                // came to the path after it and left it again, then the
                // file at the path
    kCopy,      // the copy that a copying rotation made before it truncated
                // the file: read to its end, then the file at the path
  };

  CLoginFileMonitorInfo() = default;
  virtual ~CLoginFileMonitorInfo() = default;
  // Movable, with its descriptor; never copied.
  CLoginFileMonitorInfo(CLoginFileMonitorInfo&&) = default;
  CLoginFileMonitorInfo& operator=(CLoginFileMonitorInfo&&) = default;

  std::string m_strFilePath;  // exactly as added
  long m_nFilePos = 0;        // where the next unread line begins

  // The identity of the file that m_nFilePos counts in; false until a
  // regular file was seen at the path.
  bool m_bIdentity = false;
  unsigned long m_nDevice = 0;
  unsigned long m_nInode = 0;
  // The last bytes before m_nFilePos (at most kTailSize, empty when not
  // known): they tell a file rewritten in place from one that only grew,
  // and find the copy that a copying rotation made.
  std::string m_strTail;
  // Where the file that m_nFilePos counts in was last found after a rotation
  // took it from m_strFilePath; empty while it is at its path, or when it
  // is nowhere to be found by name (deleted, or moved out of the directory).
  std::string m_strRotatedPath;
  // Something other than a regular file is at the path, and that was logged.
  bool m_bNotRegular = false;

  // The file that m_nFilePos counts in, open; null while none is (nothing
  // readable at the path yet).
  std::unique_ptr<vek::CFileCom> m_pFile;
  eFollow m_eFollow = kAtPath;
  // The size the followed file had when it was last read: a truncation that
  // finds the offset short of it lost at least the bytes between.
  long m_nSeenSize = 0;
  // The run of NUL bytes being passed over: where it began, and its bytes
  // so far (0: none).
  long m_nNulRunStart = 0;
  long m_nNulRun = 0;
  // A file read to its end and left for the next one, as it was then: its
  // device, inode and last change. A deleted file is not kept: its inode
  // may be reused by a new file at once.
  struct stDoneFile {
    unsigned long nDevice;
    unsigned long nInode;
    long long nModifiedNs;
  };
  // The files last left, the latest last, at most kMaxDone: never taken
  // again for files that came to the path after them.
  std::vector<stDoneFile> m_vecDone;

  static constexpr size_t kTailSize = 64;
  static constexpr size_t kMaxDone = 8;
};
