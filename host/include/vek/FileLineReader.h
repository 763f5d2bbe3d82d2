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

  // True with `strLine` set to the next line; false at the end of the file or
  // on a read error, with `strLine` cleared and the position unchanged.
  bool readLine(std::string& strLine);

  // Whether the line readLine returned last was longer than the maximum and
  // was cut.
  bool lastLineCut() const { return m_bCut; }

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

  CFileCom& m_file;
  size_t m_nMaxLength = 0;
  long m_nEnd = -1;  // -1 until known
  bool m_bCut = false;
  std::vector<char> m_vecBuffer;  // the file's bytes from m_nBufferStart on
  long m_nBufferStart = 0;
  size_t m_nFills = 0;
};

}  // namespace vek
