#pragma once

#include <string>

#include "vek/FileInfo.h"

namespace vek {

// One open file, by path (resolved through CFileSystemRoot). Not thread-safe;
// the descriptor is closed by close() or the destructor.
//
// The object keeps the position itself: seek() from the start or from the
// position costs no system call, and the read after a seek reads at the new
// position in the same call (pread). A seek that the system would refuse
// (before the start, or on a pipe) fails at the latest in that read.
class CFileCom {
 public:
  enum FileComOpenFlag {
    FileComOpenRead = 1,
    FileComOpenWrite = 2,   // creates the file when missing, else empties it
    FileComOpenAppend = 3,  // write at the end; creates the file when missing
  };
  enum FileComSeekFlag {
    FileComSeekBegin = 0,
    FileComSeekCurrent = 1,
    FileComSeekEnd = 2,
  };

  explicit CFileCom(const std::string& strPath);
  ~CFileCom();
  CFileCom(const CFileCom&) = delete;
  CFileCom& operator=(const CFileCom&) = delete;

  // False when the file cannot be opened (it stays closed) or is already open.
  bool open(FileComOpenFlag eFlag);
  bool isOpen() const;
  void close();

  // Size in bytes of the open file; -1 when closed or on error.
  long size() const;
  // True, with `status` filled, for the open file (the one opened, even when
  // another has since taken its path); false when closed or on error.
  bool status(stFileStatus& status) const;
  // Moves the position; false (position unchanged) on error or when closed.
  bool seek(long nOffset, FileComSeekFlag eFlag);
  // The current position; -1 when closed or on error.
  long pos() const;

  // Reads up to `nSize` bytes at the position. Returns the count read, 0 at
  // the end, -1 on error.
  long read(char* pBuffer, long nSize);

  // Where the file system holds data again at or after `nOffset`: runs of
  // NUL bytes that it keeps as holes (a sparse file) lie before the offset
  // returned and need not be read. The file's size when only a hole
  // follows; `nOffset` itself where the file system cannot tell, or on
  // error. The position does not move.
  long nextData(long nOffset);

  // What read() has read since the file was opened: bytes, and calls.
  long long bytesRead() const { return m_nBytesRead; }
  long readCalls() const { return m_nReadCalls; }
  // Writes all `nSize` bytes; false on error.
  bool write(const char* pBuffer, long nSize);

  const std::string& path() const { return m_strPath; }

 private:
  // Moves the descriptor's own offset to m_nPos before a write.
  bool SyncOffset();

  std::string m_strPath;
  int m_nFd;
  long m_nPos = 0;              // the position, when m_bPosKnown
  bool m_bPosKnown = true;      // false after an appending write moved it
  bool m_bOffsetStale = false;  // the descriptor's offset is not m_nPos
  long long m_nBytesRead = 0;
  long m_nReadCalls = 0;
};

}  // namespace vek
