#pragma once

#include <string>

#include "vek/HostHarness.h"

// A private filesystem root for one test: a fresh directory under $TMPDIR
// (else /tmp) that the host layer resolves every absolute path into while
// this object lives (the root part of a CHostHarness). Paths given to the
// methods are the paths the module sees ("/var/log/secure"). A write,
// directory or rename that fails throws, so the test fails where it did.
class CTempRoot {
 public:
  CTempRoot();
  ~CTempRoot() = default;  // restores the real root and removes the directory
  CTempRoot(const CTempRoot&) = delete;
  CTempRoot& operator=(const CTempRoot&) = delete;

  // The directory on disk.
  const std::string& Dir() const { return m_harness.RootDir(); }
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
  vek::CHostHarness m_harness;
};
