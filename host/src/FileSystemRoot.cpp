/*
 * Hands each call straight to the static functions of CRootResolver, so a root set here also holds
 * for the file classes that resolve their paths there.
 */
#include "vek/FileSystemRoot.h"

#include "RootResolver.h"

namespace vek {

void CFileSystemRoot::Set(const std::string& strRoot) { CRootResolver::SetRoot(strRoot); }

std::string CFileSystemRoot::Get() { return CRootResolver::GetRoot(); }

void CFileSystemRoot::SetHostDir(const std::string& strDir) { CRootResolver::SetHostDir(strDir); }

std::string CFileSystemRoot::Resolve(const std::string& strPath) {
  return CRootResolver::Resolve(strPath);
}

void CFileSystemRoot::SetResolveByWalk(bool bWalk) { CRootResolver::SetWalkOnly(bWalk); }

}  // namespace vek
