#pragma once

#include <string>

namespace vek {

// Control: the directory under which every absolute path that the file
// classes open is resolved (default "/"). Paths keep their own spelling
// everywhere else (log lines, map keys); only the system calls see the
// resolved path. Set it before the module starts.
class CFileSystemRoot {
 public:
  // An empty text or "/" restores the real root; a trailing "/" is dropped.
  static void Set(const std::string& strRoot);
  static std::string Get();

  // `strPath` under the root when it is absolute, else unchanged.
  static std::string Resolve(const std::string& strPath);
};

}  // namespace vek
