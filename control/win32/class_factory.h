// The class factories of the module's four classes: the controls VelMixer and
// VelMixerMDI and their property pages. A factory counts as a live object of
// the module while it is held; LockServer counts module locks. Neither
// factory supports aggregation.
#pragma once

#include <objbase.h>
#include <windows.h>

namespace palvo::win32 {

// The factory of `clsid` as interface `iid` (IUnknown or IClassFactory), with
// one reference for the caller; CLASS_E_CLASSNOTAVAILABLE for a class the
// module does not serve.
HRESULT GetModuleClassObject(REFCLSID clsid, REFIID iid, void** out);

// Whether nothing of the module is alive: no control, property page, factory,
// dispatch server or module lock, and no window of the module's that may
// still have a release of a host object queued for its thread, and no
// remote-control server running.
bool ModuleIsIdle();

}  // namespace palvo::win32
