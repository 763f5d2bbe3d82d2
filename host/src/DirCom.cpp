#include "vek/DirCom.h"

#include <dirent.h>
#include <glob.h>
#include <string.h>

#include <algorithm>

#include "vek/FileSystemRoot.h"

namespace vek {

CDirCom::CDirCom(const std::string& strDir) : m_strDir(strDir) {}

std::string CDirCom::absoluteFilePath(const std::string& strName) const {
  if (!m_strDir.empty() && m_strDir.back() == '/') return m_strDir + strName;
  return m_strDir + "/" + strName;
}

bool CDirCom::entryList(std::vector<std::string>& vecNames, size_t nMax) const {
  vecNames.clear();
  if (m_strDir.empty()) return false;
  DIR* pDir = opendir(CFileSystemRoot::Resolve(m_strDir).c_str());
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
  // The root is a directory of ours, not part of the pattern: its own
  // "*", "?", "[" and "\" are escaped.
  std::string strRoot = CFileSystemRoot::Get();
  if (strRoot == "/") strRoot.clear();
  std::string strEscaped;
  for (char c : strRoot) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') strEscaped += '\\';
    strEscaped += c;
  }
  glob_t matches;
  memset(&matches, 0, sizeof(matches));
  int nResult = glob((strEscaped + strPattern).c_str(), 0, nullptr, &matches);
  if (nResult == 0) {
    for (size_t i = 0; i < matches.gl_pathc && vecPaths.size() < nMax; ++i) {
      std::string strPath = matches.gl_pathv[i];
      if (strPath.compare(0, strRoot.size(), strRoot) != 0) continue;
      vecPaths.push_back(strPath.substr(strRoot.size()));
    }
  }
  globfree(&matches);
  // glob orders by the locale's collation; byte order is the same everywhere.
  std::sort(vecPaths.begin(), vecPaths.end());
  return !vecPaths.empty();
}

}  // namespace vek
