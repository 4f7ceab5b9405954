// Module-wide counts that decide DllCanUnloadNow: the live COM objects the
// module serves (controls, property pages, class factories handed out) and
// the locks clients take with IClassFactory::LockServer. Each count is
// atomic, so objects on any thread may change them.
#pragma once

#include <windows.h>

#include <string>

namespace palvo {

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

// The instance handle of the image that holds this code: the module's DLL, or
// the program it is linked into. Dialogs and version information come from
// it.
HINSTANCE ModuleInstance();

// The full path of that image; empty if the system cannot tell it.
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
