#include "vek/FileSystemRoot.h"

#include <mutex>

namespace vek {

namespace {

struct stRootState {
  std::mutex lock;         // guards both members
  std::string strRoot;     // empty: the real root
  std::string strHostDir;  // empty: none
};

std::string WithoutTrailingSlashes(const std::string& strPath) {
  std::string strClean = strPath;
  while (!strClean.empty() && strClean.back() == '/') strClean.pop_back();
  return strClean;
}

stRootState* RootState() {
  static stRootState* const s_pState = new stRootState();
  return s_pState;
}

}  // namespace

void CFileSystemRoot::Set(const std::string& strRoot) {
  std::string strClean = WithoutTrailingSlashes(strRoot);
  std::lock_guard<std::mutex> guard(RootState()->lock);
  RootState()->strRoot = strClean;
}

std::string CFileSystemRoot::Get() {
  std::lock_guard<std::mutex> guard(RootState()->lock);
  return RootState()->strRoot.empty() ? "/" : RootState()->strRoot;
}

void CFileSystemRoot::SetHostDir(const std::string& strDir) {
  std::string strClean = WithoutTrailingSlashes(strDir);
  std::lock_guard<std::mutex> guard(RootState()->lock);
  RootState()->strHostDir = strClean;
}

std::string CFileSystemRoot::Resolve(const std::string& strPath) {
  if (strPath.empty() || strPath[0] != '/') return strPath;
  std::lock_guard<std::mutex> guard(RootState()->lock);
  const std::string& strHostDir = RootState()->strHostDir;
  if (!strHostDir.empty() && strPath.compare(0, strHostDir.size(), strHostDir) == 0 &&
      (strPath.size() == strHostDir.size() || strPath[strHostDir.size()] == '/')) {
    return strPath;
  }
  return RootState()->strRoot + strPath;
}

}  // namespace vek
