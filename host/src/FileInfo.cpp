/*
 * Answers questions about one stored path, some by a fresh stat through CRootResolver and some by
 * cutting the path text alone. Nothing is opened or cached, so two calls can see two different
 * states of the file. The stat calls refuse an empty path before the resolver is asked.
 */
#include "vek/FileInfo.h"

#include <sys/stat.h>

#include "RootResolver.h"

namespace vek {

CFileInfo::CFileInfo(const std::string& strPath) : m_strPath(strPath) {}

bool CFileInfo::exists() const { return exists(m_strPath); }

bool CFileInfo::exists(const std::string& strPath) {
  if (strPath.empty()) return false;
  struct stat st;
  return CRootResolver::Stat(strPath, st);
}

long CFileInfo::size() const {
  if (m_strPath.empty()) return -1;
  struct stat st;
  if (!CRootResolver::Stat(m_strPath, st)) return -1;
  return static_cast<long>(st.st_size);
}

bool CFileInfo::status(stFileStatus& status) const {
  if (m_strPath.empty()) return false;
  struct stat st;
  if (!CRootResolver::Stat(m_strPath, st)) return false;
  status.bRegular = S_ISREG(st.st_mode);
  status.nSize = static_cast<long>(st.st_size);
  status.nDevice = static_cast<unsigned long>(st.st_dev);
  status.nInode = static_cast<unsigned long>(st.st_ino);
  status.nLinks = static_cast<unsigned long>(st.st_nlink);
  status.nModifiedNs =
      static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

// Works on the text alone: "/var/log/auth.log" gives "/var/log", "/auth.log" gives "/" and
// "auth.log" gives ".".
std::string CFileInfo::GetParentDir() const {
  size_t nSlash = m_strPath.rfind('/');
  if (nSlash == std::string::npos) return ".";
  if (nSlash == 0) return "/";
  return m_strPath.substr(0, nSlash);
}

// A path that ends in a slash gives an empty name.
std::string CFileInfo::GetFileName() const {
  size_t nSlash = m_strPath.rfind('/');
  return nSlash == std::string::npos ? m_strPath : m_strPath.substr(nSlash + 1);
}

}  // namespace vek
