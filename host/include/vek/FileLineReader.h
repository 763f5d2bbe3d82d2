#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vek/FileCom.h"

namespace vek {

// Reads lines from an open CFileCom, starting at its current position, in
// blocks: one reader used for many lines reads the file a block at a time,
// not a call per line. The file must not be written between the lines one
// reader returns, apart from growing past the end the reader reads to.
//
// readLine returns one line without its line end ("\n", or "\r\n") and
// leaves the file's position just past that line end, so pos() tells where
// the next line begins. A last line that has no line end yet is left for a
// later call (false, position unchanged), unless it is already longer than
// the maximum line length.
//
// With a maximum line length set, a longer line is cut to its first
// `nMaxLength` bytes while the position still moves past the whole line, and
// memory stays bounded whatever the file holds.
//
// Runs of NUL bytes (what a crash or a sparse extension leaves in a log) are
// no lines and belong to none: a run where a line would begin is passed
// over, with a line end right after it, and a run after some bytes ends the
// line those bytes began (the position is then at the run). A run is passed over without reading it
// where the file system keeps it as a hole; what it holds as data is read a
// block at a time and scanned a word at a time, at most kMaxNulBytesRead
// bytes of it per call, so that one call stays short whatever the run's
// length. A call that found no line leaves the position past the NUL bytes
// it passed over.
class CFileLineReader {
 public:
  explicit CFileLineReader(CFileCom& file);
  CFileLineReader(const CFileLineReader&) = delete;
  CFileLineReader& operator=(const CFileLineReader&) = delete;

  // 0 (the default) means no limit.
  void SetMaxLineLength(size_t nMaxLength);

  // Reads no byte at or past `nEnd`, the file's size as the caller found it,
  // and asks the file for no size. Without it the reader asks the size once,
  // at its first read, and reads what the file held then.
  void SetEndOfFile(long nEnd);

  // NUL bytes that one call reads at most (holes not counted).
  static const long kMaxNulBytesRead = 16 * 1024 * 1024;

  // True with `strLine` set to the next line; false at the end of the file,
  // on a read error, or when the run of NUL bytes it passed over is not over
  // (see nulRunGoesOn), with `strLine` cleared and the position unchanged
  // but for the NUL bytes passed over.
  bool readLine(std::string& strLine);

  // Whether the line readLine returned last was longer than the maximum and
  // was cut.
  bool lastLineCut() const { return m_bCut; }

  // The NUL bytes that the last readLine passed over, before its line or up
  // to where it stopped.
  long nulBytesSkipped() const { return m_nNulSkipped; }
  // Whether the last readLine stopped in a run of NUL bytes after reading
  // kMaxNulBytesRead of them, with more of the file after its position.
  bool nulRunGoesOn() const { return m_bNulRunGoesOn; }

  // True, with `strBytes` set to the `nCount` bytes that end at the file's
  // position (fewer when the position is nearer the start), when they can be
  // read. The position does not move. At most 64 bytes are kept for this
  // from the reads of readLine; asking for more reads the file again.
  bool bytesBefore(size_t nCount, std::string& strBytes);

 private:
  // Reads the block that holds `nOffset` and the bytes just before it into
  // the buffer; false when it cannot be read whole.
  bool Fill(long nOffset);
  bool EndKnown();
  // Moves `nScan` past the run of NUL bytes that begins there, if any. True
  // when a byte other than NUL is at `nScan` now; false at the end, on a read
  // error, or when the NUL bytes read reach kMaxNulBytesRead.
  bool SkipNulRun(long& nScan);

  CFileCom& m_file;
  size_t m_nMaxLength = 0;
  long m_nEnd = -1;  // -1 until known
  bool m_bCut = false;
  long m_nNulSkipped = 0;
  bool m_bNulRunGoesOn = false;
  std::vector<char> m_vecBuffer;  // the file's bytes from m_nBufferStart on
  long m_nBufferStart = 0;
  size_t m_nFills = 0;
};

}  // namespace vek
