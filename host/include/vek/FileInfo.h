#pragma once

#include <string>

namespace vek {

// What the file system says of one path (resolved through CFileSystemRoot),
// asked when the operation is called.
class CFileInfo {
 public:
  explicit CFileInfo(const std::string& strPath);

  // True when something (a file, a directory, ...) exists at the path.
  bool exists() const;
  static bool exists(const std::string& strPath);

  // Size in bytes; -1 when the path does not exist.
  long size() const;

  // The path up to its last "/": "/var/log" for "/var/log/secure", "/" for
  // "/secure", "." for a name without "/".
  std::string GetParentDir() const;

 private:
  std::string m_strPath;
};

}  // namespace vek
