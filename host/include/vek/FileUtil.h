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

  // Reads a whole file an operator named (the path as it is, not under the
  // filesystem root): a regular file of at most `nLimit` bytes, opened
  // without blocking so that a named pipe without a writer is refused at
  // once. False, with `strContent` empty and `strError` saying why ("it is a
  // directory", "it is larger than N KiB", the system's reason), and
  // `bMissing` telling a path where nothing is.
  static bool ReadOperatorFile(const std::string& strPath, long nLimit, std::string& strContent,
                               bool& bMissing, std::string& strError);
};

}  // namespace vek
