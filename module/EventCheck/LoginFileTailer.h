#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "vek/FileCom.h"
#include "vek/FileInfo.h"
#include "vek/FileLineReader.h"
#include "EventCheck/LoginFileMonitorInfo.h"

// One read of one monitored login log: the lines that one parse tick (or one
// GetLine) takes from it. The record holds the file it follows open between
// reads (as tail -F does); the first line asked for checks the path and that
// file's size and identity, and the file is read in blocks up to the size it
// had then, the record's offset moving past each line as the line is handed
// out. Runs of NUL bytes are passed over (see CFileLineReader), and a run
// that ends is logged with its length.
//
// Rotations. When the file at the path is no longer the one the offset
// counts in (renamed away or deleted, perhaps replaced by a new one, or
// copied and truncated), the rest of the old file is read first, through
// the open descriptor (for a copy: the copy whose bytes before the offset are
// the bytes last read). The new file at the path is taken, from its start,
// once the old one is read to its end and the new one holds something, since
// until then the writer may still append to the old one; files that came to
// the path after the old one and left it again before a read saw them (two
// renames between reads) are read, from their starts, in between. A file
// that shrank in place or was rewritten is read from its start; what it held
// past the offset is lost, and the bytes known lost are logged at level 2.
//
// Used under the source's lock; the record must outlive the object.
class CLoginFileTailer {
 public:
  // Lines longer than `nMaxLineLength` bytes are cut to that length (and the
  // cut is logged); the offset still moves past the whole line.
  CLoginFileTailer(CLoginFileMonitorInfo& info, size_t nMaxLineLength);
  ~CLoginFileTailer();
  CLoginFileTailer(const CLoginFileTailer&) = delete;
  CLoginFileTailer& operator=(const CLoginFileTailer&) = delete;

  // True, with `strLine` set to the next line and the record's offset moved
  // past it. False when this read has nothing more: the end of what the file
  // held when it was opened, no readable regular file, or (see Restarted) a
  // new start.
  bool NextLine(std::string& strLine);

  // After NextLine gave false: true when the read ended because the offset
  // was set back to the start of a new, shrunk or rewritten file, whose
  // lines a new read takes.
  bool Restarted() const { return m_bRestarted; }

  // Whether a read would find anything to do, at the price of one status
  // query of the path and one of the open file. Logs once that what is at
  // the path is not a regular file.
  static bool NeedsRead(CLoginFileMonitorInfo& info);

  // True when a regular file is at the path: the offset is then its end, it
  // is the file the offset counts in (held open when it can be read), and
  // its last bytes are the tail, so what it holds is skipped. False,
  // nothing changed, when none is there.
  static bool StartAtEnd(CLoginFileMonitorInfo& info);
  // StartAtEnd, unless the offset already is at the end of the file there.
  static void SkipToEnd(CLoginFileMonitorInfo& info);

  // For a record restored from a saved state (path, identity, offset, tail
  // and rotated path as they were saved): true when reading goes on at the
  // saved offset, because the file at the path is the one saved (the same
  // identity, at least as long as the offset, the tail the bytes before the
  // offset), or because the file saved was rotated meanwhile and is found
  // as a read finds it (renamed in its directory, or copied before it was
  // truncated), its rest then read before the new file at the path, from
  // the new file's start; also when it was saved before a regular file was
  // at the path (one there now is read from its start). False otherwise,
  // with the record set as for a file taken up anew: StartAtEnd, or offset
  // 0 and no identity when no regular file is at the path.
  static bool Resume(CLoginFileMonitorInfo& info);

 private:
  enum eSource { kNone, kPath, kFollowed };

  void Open();
  // Resume's check of the saved record.
  bool ResumeSaved();
  // Whether the file at `strPath` holds the record's tail just before its
  // offset.
  bool TailAt(const std::string& strPath) const;
  // With no file open: opens the one to follow, the file at the path or,
  // when another is there, the one the offset counts in, found by its
  // identity. False when there is nothing to read now.
  bool TakeUp(bool bAtPath);
  // Reads on in the open file, which is the one at the path, unless it
  // shrank or was rewritten.
  void ReadAtPath(const vek::stFileStatus& followed);
  // Reads on in the open file, which is no longer at the path.
  void ReadFollowed(const vek::stFileStatus& followed);
  // Notes that the open file left the path, and where it went.
  void NoteDeparture(const vek::stFileStatus& followed);
  // Looks for the file the offset counts in by its identity among the files
  // of the directory. Logs where it was found.
  bool FindRotated();
  // Looks for the copy of the file, made before it was truncated, among the
  // files of the directory whose names begin with its own: one at least as
  // long as the offset, whose bytes before the offset are the record's tail.
  // On success the record follows the copy, open.
  bool FindCopy(const vek::stFileStatus& atPath);
  // Opens the file at m_strRotatedPath to follow it; false when it is not
  // the file the offset counts in, or shorter than the offset.
  bool OpenRotated();
  // The open file is read to its end and another file with something in it
  // is at the path: the file that came to the path next is taken.
  void TakeNext();
  // Looks for a file that came to the path after the open one and left it
  // again: in the same directory, named as rotations name the file, not one
  // read before, written to no earlier than the open one was last, not
  // compressed. The oldest such is followed from its start.
  bool FindBetween();
  void StartReader(vek::CFileCom& file, long nSize);
  // Takes the file found at the path for the offset, from its start.
  void SwitchToPathFile();
  // The open file was left for another: closed, and remembered as read.
  void Leave();
  // Logs the bytes a truncation of the followed file took away unread.
  void LogTruncationLoss() const;
  // Counts the NUL bytes the last readLine, which began at `nFrom`, passed
  // over, and logs a run once it ends.
  void NoteNulRun(long nFrom);
  // Logs that the file the offset counted in is gone, its unread rest lost.
  void LogLost() const;
  // LogLost, and forgets the file: a file at the path is read from its start.
  void LoseRotated();

  CLoginFileMonitorInfo& m_info;
  const size_t m_nMaxLineLength;
  bool m_bOpened = false;
  bool m_bRestarted = false;
  eSource m_eSource = kNone;
  // A regular file other than the one the offset counts in is at the path.
  bool m_bOtherAtPath = false;
  vek::stFileStatus m_atPath;
  std::unique_ptr<vek::CFileLineReader> m_pReader;  // reads m_info.m_pFile
};
