#pragma once

#include "ModuleBase.h"
#include "Singleton.h"

class CModuleCrackPrivate;

// The module object the host sees, a process-wide singleton created by
// GetModuleBase and released by RemoveModule. Owns the work object created by
// StartWork until it is destroyed.
class CModuleCrack : public IModuleBase, public CSingleton<CModuleCrack> {
 public:
  // Always true.
  bool IsWork() override;
  // Creates a new work object and returns the result of its StartWork. A
  // second call without StopWork stops the previous work object first, so
  // nothing it started is left behind.
  bool StartWork() override;
  // False when StartWork was never called; otherwise stops the work object
  // (which stays until destruction) and returns true.
  bool StopWork() override;
  ~CModuleCrack() override;

 private:
  friend class CSingleton<CModuleCrack>;
  CModuleCrack() = default;

  CModuleCrackPrivate* m_pPrivate = nullptr;  // owned
};
