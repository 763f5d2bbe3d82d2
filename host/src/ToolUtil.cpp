/*
 * Answers where the application lives, keeps settings that override a file's, and sleeps on the
 * active clock. The directory and the overrides share one process-wide object, and its lock is
 * held for each access. Values are copied out under that lock, so callers never hold references
 * into it.
 */
#include "vek/ToolUtil.h"

#include <limits.h>
#include <unistd.h>

#include <map>

#include "TimerService.h"
#include "vek/MutexLockUtil.h"

namespace vek {

namespace {

struct stAppDir {
  CMutexUtil lock;
  std::string strDir GUARDED_BY(lock);
  std::map<std::string, std::string> mapSettings GUARDED_BY(lock);  // keys in lower case
};

std::string LowerCase(const std::string& strText) {
  std::string strLower = strText;
  for (char& c : strLower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return strLower;
}

// Created on first use and never deleted, so code running in static destructors can still reach
// it.
stAppDir* AppDir() {
  static stAppDir* const s_pAppDir = new stAppDir();
  return s_pAppDir;
}

}  // namespace

std::string CToolUtil::GetExecutableDirPath() {
  char szPath[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t nLen = readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
  if (nLen <= 0) return ".";
  std::string strPath(szPath, static_cast<size_t>(nLen));
  size_t nSlash = strPath.rfind('/');
  if (nSlash == std::string::npos) return ".";
  // For "/app" the slash is at 0 and the substr below would give an empty path.
  if (nSlash == 0) return "/";
  return strPath.substr(0, nSlash);
}

std::string CToolUtil::GetApplicationDirPath() {
  {
    stAppDir* pAppDir = AppDir();
    CMutexLockUtil guard(&pAppDir->lock);
    if (!pAppDir->strDir.empty()) return pAppDir->strDir;
  }
  return GetExecutableDirPath();
}

// "/opt/app//" is stored as "/opt/app", while "/" stays. An empty path brings back the
// executable's directory.
void CToolUtil::SetApplicationDirPath(const std::string& strDir) {
  std::string strClean = strDir;
  while (strClean.size() > 1 && strClean.back() == '/') strClean.pop_back();
  stAppDir* pAppDir = AppDir();
  CMutexLockUtil guard(&pAppDir->lock);
  pAppDir->strDir = strClean;
}

bool CToolUtil::GetSettingOverride(const std::string& strKey, std::string& strValue) {
  stAppDir* pAppDir = AppDir();
  CMutexLockUtil guard(&pAppDir->lock);
  auto it = pAppDir->mapSettings.find(LowerCase(strKey));
  if (it == pAppDir->mapSettings.end()) return false;
  strValue = it->second;
  return true;
}

void CToolUtil::SetSettingOverride(const std::string& strKey, const std::string& strValue) {
  stAppDir* pAppDir = AppDir();
  CMutexLockUtil guard(&pAppDir->lock);
  // An empty value removes the override, so a stored one is never empty.
  if (strValue.empty()) {
    pAppDir->mapSettings.erase(LowerCase(strKey));
  } else {
    pAppDir->mapSettings[LowerCase(strKey)] = strValue;
  }
}

bool CToolUtil::RunsAsRoot() { return geteuid() == 0; }

void CToolUtil::msleep(long nMs) {
  if (nMs <= 0) return;
  CTimerService::Instance()->Sleep(nMs);
}

}  // namespace vek
