// The four exported entry points of PALVO.OCX (palvo.def).
#include <objbase.h>
#include <windows.h>

#include "module_state.h"
#include "registration.h"

extern "C" {

STDAPI DllRegisterServer() { return palvo::RegisterModule(palvo::ModulePath()); }

STDAPI DllUnregisterServer() { return palvo::UnregisterModule(); }

// No class is served yet: the class factories of the controls and their
// property pages are added together with the controls themselves. Until then
// every request is answered CLASS_E_CLASSNOTAVAILABLE.
STDAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return palvo::CanUnloadModule() ? S_OK : S_FALSE; }

}  // extern "C"
