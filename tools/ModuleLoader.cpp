/*
 * Keeps at most one module library open and ties its object to it. Load opens the library, finds
 * its two exports and asks for the object; Release undoes this in reverse and can be called
 * repeatedly. Pointers from GetModule die with Release, which a new Load also calls first.
 */
#include "ModuleLoader.h"

#include <dlfcn.h>

#include "ModuleBase.h"

CModuleLoader::~CModuleLoader() { Release(); }

bool CModuleLoader::Load(const std::string& strPath, std::string& strError) {
  Release();
  m_pLibrary = dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW makes an unresolved function fail here and not at its first call.
  if (m_pLibrary == nullptr) {
    const char* pszError = dlerror();
    strError = "cannot load module " + strPath + ": " + (pszError ? pszError : "unknown error");
    return false;
  }
  using GetModuleBaseFn = IModuleBase* (*)();
  auto pGetModuleBase = reinterpret_cast<GetModuleBaseFn>(dlsym(m_pLibrary, "GetModuleBase"));
  m_pRemoveModule = reinterpret_cast<void (*)()>(dlsym(m_pLibrary, "RemoveModule"));
  if (pGetModuleBase == nullptr || m_pRemoveModule == nullptr) {
    strError = "not a module (GetModuleBase or RemoveModule missing): " + strPath;
    dlclose(m_pLibrary);
    m_pLibrary = nullptr;
    m_pRemoveModule = nullptr;
    return false;
  }
  m_pModule = pGetModuleBase();
  if (m_pModule == nullptr) {
    strError = "module returned no object: " + strPath;
    Release();
    return false;
  }
  return true;
}

bool CModuleLoader::LoadAndStart(const std::string& strPath, std::string& strError) {
  if (!Load(strPath, strError)) return false;
  if (m_pModule->StartWork()) return true;
  // Must come before Release, which unloads the code that StopWork runs.
  m_pModule->StopWork();
  Release();
  strError = "the module could not be started";
  return false;
}

void CModuleLoader::Release() {
  if (m_pLibrary == nullptr) return;
  // RemoveModule lives in the library, so it has to run before dlclose.
  if (m_pRemoveModule != nullptr) m_pRemoveModule();
  dlclose(m_pLibrary);
  m_pLibrary = nullptr;
  m_pModule = nullptr;
  m_pRemoveModule = nullptr;
}
