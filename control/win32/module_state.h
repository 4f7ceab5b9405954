// Module-wide counts that decide DllCanUnloadNow: the live COM objects the
// module serves (controls, property pages, class factories handed out) and
// the locks clients take with IClassFactory::LockServer. Each count is
// atomic, so objects on any thread may change them.
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/module_image.h"

namespace palvo {

using win32::LoadModuleString;
using win32::ModuleInstance;

// An object of the module came to life / was destroyed. Every increment is
// matched by exactly one decrement.
void AddModuleObject();
void ReleaseModuleObject();

// IClassFactory::LockServer(TRUE) / (FALSE). An unlock without a lock held
// changes nothing.
void LockModule();
void UnlockModule();

// True while no object lives and no lock is held.
bool CanUnloadModule();

// The full path of the image that holds this code (ModuleInstance); empty if
// the system cannot tell it.
std::wstring ModulePath();

// Counts one live object for its lifetime: a member of each COM object the
// module serves.
class ModuleObjectCount {
 public:
  ModuleObjectCount() { AddModuleObject(); }
  ModuleObjectCount(const ModuleObjectCount&) { AddModuleObject(); }
  ModuleObjectCount& operator=(const ModuleObjectCount&) = default;
  ~ModuleObjectCount() { ReleaseModuleObject(); }
};

}  // namespace palvo
