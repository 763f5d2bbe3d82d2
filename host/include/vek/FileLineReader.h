#pragma once

#include <cstddef>
#include <string>

#include "vek/FileCom.h"

namespace vek {

// Reads lines from an open CFileCom, starting at its current position.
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

  // True with `strLine` set to the next line; false at the end of the file or
  // on a read error, with `strLine` cleared and the position unchanged.
  bool readLine(std::string& strLine);

 private:
  CFileCom& m_file;
  size_t m_nMaxLength = 0;
};

}  // namespace vek
