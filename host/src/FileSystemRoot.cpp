#include "vek/FileSystemRoot.h"

#include "vek/MutexLockUtil.h"

namespace vek {

namespace {

struct stRootState {
  CMutexUtil lock;
  std::string strRoot GUARDED_BY(lock);     // empty: the real root
  std::string strHostDir GUARDED_BY(lock);  // empty: none
};

std::string WithoutTrailingSlashes(const std::string& strPath) {
  std::string strClean = strPath;
  while (!strClean.empty() && strClean.back() == '/') strClean.pop_back();
  return strClean;
}

// True when `strPath` is the directory `strDir` (not empty) or below it.
bool IsUnder(const std::string& strPath, const std::string& strDir) {
  return !strDir.empty() && strPath.compare(0, strDir.size(), strDir) == 0 &&
         (strPath.size() == strDir.size() || strPath[strDir.size()] == '/');
}

stRootState* RootState() {
  static stRootState* const s_pState = new stRootState();
  return s_pState;
}

}  // namespace

void CFileSystemRoot::Set(const std::string& strRoot) {
  std::string strClean = WithoutTrailingSlashes(strRoot);
  stRootState* pState = RootState();
  CMutexLockUtil guard(&pState->lock);
  pState->strRoot = strClean;
}

std::string CFileSystemRoot::Get() {
  stRootState* pState = RootState();
  CMutexLockUtil guard(&pState->lock);
  return pState->strRoot.empty() ? "/" : pState->strRoot;
}

void CFileSystemRoot::SetHostDir(const std::string& strDir) {
  std::string strClean = WithoutTrailingSlashes(strDir);
  stRootState* pState = RootState();
  CMutexLockUtil guard(&pState->lock);
  pState->strHostDir = strClean;
}

std::string CFileSystemRoot::Resolve(const std::string& strPath) {
  if (strPath.empty() || strPath[0] != '/') return strPath;
  stRootState* pState = RootState();
  CMutexLockUtil guard(&pState->lock);
  if (IsUnder(strPath, pState->strHostDir)) return strPath;
  return pState->strRoot + strPath;
}

}  // namespace vek
