#include "vek/FileSystemRoot.h"

#include <mutex>

namespace vek {

namespace {

struct stRootState {
  std::mutex lock;      // guards strRoot
  std::string strRoot;  // empty: the real root
};

stRootState* RootState() {
  static stRootState* const s_pState = new stRootState();
  return s_pState;
}

}  // namespace

void CFileSystemRoot::Set(const std::string& strRoot) {
  std::string strClean = strRoot;
  while (!strClean.empty() && strClean.back() == '/') strClean.pop_back();
  std::lock_guard<std::mutex> guard(RootState()->lock);
  RootState()->strRoot = strClean;
}

std::string CFileSystemRoot::Get() {
  std::lock_guard<std::mutex> guard(RootState()->lock);
  return RootState()->strRoot.empty() ? "/" : RootState()->strRoot;
}

std::string CFileSystemRoot::Resolve(const std::string& strPath) {
  if (strPath.empty() || strPath[0] != '/') return strPath;
  std::lock_guard<std::mutex> guard(RootState()->lock);
  return RootState()->strRoot + strPath;
}

}  // namespace vek
