#pragma once

#include <string>

namespace vek {

// What the file system says of one file at the moment it was asked.
struct stFileStatus {
  bool bRegular = false;      // a regular file: not a directory, pipe, device or socket
  long nSize = -1;            // bytes
  unsigned long nDevice = 0;  // with nInode, the file's identity: a file renamed
  unsigned long nInode = 0;   // keeps it, a new file at the same path has another
  unsigned long nLinks = 0;   // names it has; 0 once deleted (while still open)
  long long nModifiedNs = 0;  // last change of its content, ns since the epoch
};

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

  // True, with `status` filled, when something exists at the path (links
  // followed); false, `status` untouched, otherwise.
  bool status(stFileStatus& status) const;

  // The path up to its last "/": "/var/log" for "/var/log/secure", "/" for
  // "/secure", "." for a name without "/".
  std::string GetParentDir() const;
  // The path after its last "/": "secure" for "/var/log/secure".
  std::string GetFileName() const;

 private:
  std::string m_strPath;
};

}  // namespace vek
