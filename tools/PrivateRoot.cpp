/*
 * Builds a throwaway directory tree with an empty auth.log and, on request, an sshd_config, and
 * deletes it when the object goes. One object holds one tree: Create removes the previous one
 * first, and m_strDir is non-empty just while a tree exists.
 */
#include "PrivateRoot.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

bool WriteWholeFile(const std::string& strPath, const std::string& strContent) {
  std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
  out.write(strContent.data(), static_cast<std::streamsize>(strContent.size()));
  // Buffered data may reach the disk as late as this, so fail() is asked after closing to catch a
  // full disk.
  out.close();
  return !out.fail();
}

}  // namespace

CPrivateRoot::~CPrivateRoot() { Remove(); }

bool CPrivateRoot::Create(bool bWithSshdConfig, const std::string& strSshdConfig,
                          std::string& strError) {
  Remove();
  const char* pszTmp = getenv("TMPDIR");
  std::string strTemplate = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") +
                            "/crackhost-replay.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> vecTemplate(strTemplate.begin(), strTemplate.end());
  vecTemplate.push_back('\0');
  if (mkdtemp(vecTemplate.data()) == nullptr) {
    strError = "cannot make a private root from " + strTemplate + ": " + strerror(errno);
    return false;
  }
  m_strDir = vecTemplate.data();
  std::error_code error;
  std::filesystem::create_directories(m_strDir + "/var/log", error);
  bool bOk = !error && WriteWholeFile(m_strDir + "/var/log/auth.log", "");
  if (bOk && bWithSshdConfig) {
    std::filesystem::create_directories(m_strDir + "/etc/ssh", error);
    bOk = !error && WriteWholeFile(m_strDir + "/etc/ssh/sshd_config", strSshdConfig);
  }
  if (!bOk) {
    strError = "cannot write the private root " + m_strDir;
    Remove();
    return false;
  }
  return true;
}

void CPrivateRoot::Remove() {
  if (m_strDir.empty()) return;
  std::error_code error;
  // With the error_code argument a failed removal is not thrown, which matters because the
  // destructor comes here.
  std::filesystem::remove_all(m_strDir, error);
  m_strDir.clear();
}
