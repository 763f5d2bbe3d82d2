#pragma once

#include "ModuleBase.h"

// The module library's only exported functions, looked up by the host with
// dlsym.
extern "C" {
// The module object; created by the first call, the same object afterwards.
__attribute__((visibility("default"))) IModuleBase* GetModuleBase();
// Releases the module object created by GetModuleBase; nothing without one.
__attribute__((visibility("default"))) void RemoveModule();
}
