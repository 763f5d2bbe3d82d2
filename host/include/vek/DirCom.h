#pragma once

#include <string>

namespace vek {

// A directory path.
class CDirCom {
 public:
  explicit CDirCom(const std::string& strDir);

  // The directory, "/", the name: "/var/log" and "secure" give
  // "/var/log/secure" (a directory ending in "/" adds no second "/").
  std::string absoluteFilePath(const std::string& strName) const;

 private:
  std::string m_strDir;
};

}  // namespace vek
