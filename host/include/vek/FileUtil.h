#pragma once

#include <string>

namespace vek {

// Whole-file helpers; paths are resolved through CFileSystemRoot.
class CFileUtil {
 public:
  // True when the path names a regular file (after following links).
  static bool IsFile(const std::string& strPath);
  // True when the path names a directory.
  static bool IsDir(const std::string& strPath);

  // Reads the whole file into `strContent`. False, with `strContent` empty,
  // when it cannot be read or is larger than `nLimit` bytes.
  static bool ReadFullFile(const std::string& strPath, std::string& strContent, long nLimit);

  // Opens the file read-only with the system's own calls and reports the size
  // its status gives and the offset of its end. False when it cannot be
  // opened or examined.
  static bool ProbeFileSize(const std::string& strPath, long& nStatSize, long& nEndOffset);
};

}  // namespace vek
