#pragma once

#include <string>

// A private filesystem root for one test: a fresh directory under /tmp that
// the host layer resolves every absolute path into while this object lives.
// Paths given to the methods are the paths the module sees ("/var/log/secure").
class CTempRoot {
 public:
  CTempRoot();
  ~CTempRoot();  // restores the real root and removes the directory
  CTempRoot(const CTempRoot&) = delete;
  CTempRoot& operator=(const CTempRoot&) = delete;

  // The directory on disk.
  const std::string& Dir() const { return m_strDir; }
  // Where `strPath` lives on disk.
  std::string RealPath(const std::string& strPath) const;

  // Creates or replaces the file, making its parent directories.
  void WriteFile(const std::string& strPath, const std::string& strContent) const;
  // Appends to the file, creating it (and its directories) when missing.
  void AppendFile(const std::string& strPath, const std::string& strContent) const;
  // The file's content, or an empty string when it cannot be read.
  std::string ReadFile(const std::string& strPath) const;
  void MakeDir(const std::string& strPath) const;
  void Remove(const std::string& strPath) const;
  // Renames a file or directory, as a rotation does.
  void Rename(const std::string& strFrom, const std::string& strTo) const;

 private:
  std::string m_strDir;
};
