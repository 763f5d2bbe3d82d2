#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vek {

// A directory path (resolved through CFileSystemRoot when the directory is
// read; paths handed out keep the module's own spelling).
class CDirCom {
 public:
  explicit CDirCom(const std::string& strDir);

  // The directory, "/", the name: "/var/log" and "secure" give
  // "/var/log/secure" (a directory ending in "/" adds no second "/").
  std::string absoluteFilePath(const std::string& strName) const;

  // True, with `vecNames` set to the names in the directory ("." and ".."
  // left out) in byte order, when it can be read. At most `nMax` names are
  // read; the rest are left out. False, `vecNames` empty, otherwise.
  bool entryList(std::vector<std::string>& vecNames, size_t nMax) const;

  // The paths that the shell pattern `strPattern` (an absolute path with
  // "*", "?" and "[...]" in any part; "\" escapes) matches, in byte order,
  // at most `nMax` of them. Names beginning with "." match only a pattern
  // part that begins with ".". An empty result (no match, or a pattern part
  // that cannot be read) gives false.
  static bool Glob(const std::string& strPattern, std::vector<std::string>& vecPaths, size_t nMax);

 private:
  std::string m_strDir;
};

}  // namespace vek
