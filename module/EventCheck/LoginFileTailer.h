#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "vek/FileCom.h"
#include "vek/FileInfo.h"
#include "vek/FileLineReader.h"
#include "EventCheck/LoginFileMonitorInfo.h"

// One read of one monitored login log: the lines that one parse tick (or one
// GetLine) takes from it. The file is opened once, at its path, when the
// first line is asked for; its size and identity are checked then, and it is
// read in blocks up to the size it had, the record's offset moving past each
// line as the line is handed out. Everything is closed on destruction: no
// handle outlives the read.
//
// Rotations. When the file at the path is no longer the one the offset
// counts in (renamed away, perhaps replaced by a new one, or copied and
// truncated), the rest of the old file is read first, where it is now: the
// file with the old identity in the same directory, or the copy whose bytes
// before the offset are the bytes last read. The new file at the path is
// taken, from its start, once the old one is read to its end and the new one
// holds something, since until then the writer may still append to the old
// one. A file that shrank in place or was rewritten is read from its start.
// What cannot be found (a file deleted, or moved to another directory) is
// logged and its unread lines are lost.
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
  // query of the path (and one of the rotated file while one is followed).
  // Logs once that what is at the path is not a regular file.
  static bool HasWork(CLoginFileMonitorInfo& info);

  // True when a regular file is at the path: the offset is then its end, it
  // is the file the offset counts in, and its last bytes are the tail, so
  // what it holds is skipped. False, nothing changed, when none is there.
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
  enum eSource { kNone, kPath, kRotated };

  void Open();
  // Resume's check of the saved record.
  bool ResumeSaved();
  // Whether the file at `strPath` holds the record's tail just before its
  // offset.
  bool TailAt(const std::string& strPath) const;
  // Looks for the file the offset counts in after it left the path: where it
  // was last found, else by its identity among the files of the directory.
  bool FindRotated();
  // Looks for the copy of the file, made before it was truncated, among the
  // files of the directory whose names begin with its own: one at least as
  // long as the offset, whose bytes before the offset are the record's tail.
  // On success the record follows the copy.
  bool FindCopy(const vek::stFileStatus& atPath);
  // Opens the rotated file and reads on in it; false when it is no longer
  // the file the offset counts in.
  bool ReadRotated();
  void StartReader(vek::CFileCom& file, long nSize);
  // Takes the file found at the path for the offset, from its start.
  void SwitchToPathFile();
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
  std::unique_ptr<vek::CFileCom> m_pFile;
  std::unique_ptr<vek::CFileLineReader> m_pReader;
};
