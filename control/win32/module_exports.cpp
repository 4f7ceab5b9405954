// The four exported entry points of PALVO.OCX (palvo.def), and the module's
// entry point, which points the panel's and dialogs' templates at the
// module's own resources.
#include <objbase.h>
#include <windows.h>

#include "control/win32/class_factory.h"
#include "dialogs/win32/dialog_windows.h"
#include "control/win32/module_network.h"
#include "module_classes.h"
#include "module_state.h"
#include "registration.h"

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    palvo::SetResourceModule(instance);
  }
  return TRUE;
}

STDAPI DllRegisterServer() { return palvo::RegisterModule(palvo::ModulePath(), palvo::ModuleClasses()); }

STDAPI DllUnregisterServer() { return palvo::UnregisterModule(palvo::ModuleClasses()); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* ppv) {
  // Every control is made through a class factory: the remote servers of
  // their roots start Winsock themselves, outside DllMain.
  palvo::win32::UseModuleNetwork();
  return palvo::win32::GetModuleClassObject(clsid, iid, ppv);
}

STDAPI DllCanUnloadNow() { return palvo::win32::ModuleIsIdle() ? S_OK : S_FALSE; }

}  // extern "C"
