/*
 * Hands the host one module singleton, checking for an existing instance first so repeated calls
 * create no second one.
 */
#include "ModuleExports.h"

#include "ModuleCrack.h"

IModuleBase* GetModuleBase() {
  if (CSingleton<CModuleCrack>::GetInstance() == nullptr) {
    return CSingleton<CModuleCrack>::NewInstance();
  }
  return CSingleton<CModuleCrack>::GetInstance();
}

void RemoveModule() {
  if (CSingleton<CModuleCrack>::GetInstance() != nullptr) {
    CSingleton<CModuleCrack>::RemoveInstance();
  }
}
