#pragma once

#include <string>

class IModuleBase;

// Loads the module library with dlopen and reaches its object through the
// exported GetModuleBase; Release calls its RemoveModule and unloads it.
class CModuleLoader {
 public:
  CModuleLoader() = default;
  ~CModuleLoader();  // Release
  CModuleLoader(const CModuleLoader&) = delete;
  CModuleLoader& operator=(const CModuleLoader&) = delete;

  // True with the module object available; false with `strError` set to a
  // one-line reason (missing file, not a module, missing exports).
  bool Load(const std::string& strPath, std::string& strError);

  // Load, then the module's StartWork. False with `strError` set when either
  // fails; a module that did not start is stopped and released again.
  bool LoadAndStart(const std::string& strPath, std::string& strError);

  // The module object, or null before Load.
  IModuleBase* GetModule() const { return m_pModule; }

  // RemoveModule and dlclose; nothing when not loaded.
  void Release();

 private:
  void* m_pLibrary = nullptr;
  IModuleBase* m_pModule = nullptr;
  void (*m_pRemoveModule)() = nullptr;
};
