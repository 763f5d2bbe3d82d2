#include "vek/DirCom.h"

#include <dirent.h>
#include <glob.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "RootResolver.h"

namespace vek {

namespace {

// What glob reads the directories with: inside the root.
void* GlobOpenDir(const char* pszPath) { return CRootResolver::OpenDir(pszPath); }
struct dirent* GlobReadDir(void* pDir) {
  return readdir(static_cast<DIR*>(pDir));
}
void GlobCloseDir(void* pDir) { closedir(static_cast<DIR*>(pDir)); }
int GlobStat(const char* pszPath, struct stat* pStat) {
  return CRootResolver::Stat(pszPath, *pStat) ? 0 : -1;
}
int GlobLinkStat(const char* pszPath, struct stat* pStat) {
  return CRootResolver::LinkStat(pszPath, *pStat) ? 0 : -1;
}

}  // namespace

CDirCom::CDirCom(const std::string& strDir) : m_strDir(strDir) {}

std::string CDirCom::absoluteFilePath(const std::string& strName) const {
  if (!m_strDir.empty() && m_strDir.back() == '/') return m_strDir + strName;
  return m_strDir + "/" + strName;
}

bool CDirCom::entryList(std::vector<std::string>& vecNames, size_t nMax) const {
  vecNames.clear();
  if (m_strDir.empty()) return false;
  DIR* pDir = CRootResolver::OpenDir(m_strDir);
  if (pDir == nullptr) return false;
  while (vecNames.size() < nMax) {
    struct dirent* pEntry = readdir(pDir);
    if (pEntry == nullptr) break;
    if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0) continue;
    vecNames.push_back(pEntry->d_name);
  }
  closedir(pDir);
  std::sort(vecNames.begin(), vecNames.end());
  return true;
}

bool CDirCom::Glob(const std::string& strPattern, std::vector<std::string>& vecPaths, size_t nMax) {
  vecPaths.clear();
  if (strPattern.empty() || strPattern[0] != '/') return false;
  // The pattern is matched against the module's own paths; every directory
  // it reads and every name it looks at is resolved inside the root.
  glob_t matches;
  memset(&matches, 0, sizeof(matches));
  matches.gl_opendir = GlobOpenDir;
  matches.gl_readdir = GlobReadDir;
  matches.gl_closedir = GlobCloseDir;
  matches.gl_stat = GlobStat;
  matches.gl_lstat = GlobLinkStat;
  int nResult = glob(strPattern.c_str(), GLOB_ALTDIRFUNC, nullptr, &matches);
  if (nResult == 0) {
    for (size_t i = 0; i < matches.gl_pathc && vecPaths.size() < nMax; ++i) {
      vecPaths.push_back(matches.gl_pathv[i]);
    }
  }
  globfree(&matches);
  // glob orders by the locale's collation; byte order is the same everywhere.
  std::sort(vecPaths.begin(), vecPaths.end());
  return !vecPaths.empty();
}

}  // namespace vek
