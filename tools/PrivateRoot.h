#pragma once

#include <string>

// A private filesystem root for one replay: a fresh directory (under
// $TMPDIR, else /tmp) holding an empty var/log/auth.log and, when given, an
// etc/ssh/sshd_config. The destructor removes the directory with everything
// in it; nothing outside it is written.
class CPrivateRoot {
 public:
  CPrivateRoot() = default;
  ~CPrivateRoot();
  CPrivateRoot(const CPrivateRoot&) = delete;
  CPrivateRoot& operator=(const CPrivateRoot&) = delete;

  // Makes the directory and its files; `strSshdConfig` is written as
  // etc/ssh/sshd_config when `bWithSshdConfig` is true. True with Dir() set;
  // false with `strError` set and nothing left behind.
  bool Create(bool bWithSshdConfig, const std::string& strSshdConfig, std::string& strError);

  // The directory on disk; empty before Create.
  const std::string& Dir() const { return m_strDir; }

 private:
  void Remove();

  std::string m_strDir;
};
