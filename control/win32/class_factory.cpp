/*
 * Turns a class identifier into a class factory and reports whether the module still has anything
 * alive. GetModuleClassObject looks the identifier up in the module's class table, and the factory
 * it makes passes CreateInstance on to that entry's create function.
 */
#include "control/win32/class_factory.h"

#include <new>

#include "control/module_remote.h"
#include "control/win32/activex/activex_control.h"
#include "module_classes.h"
#include "module_state.h"
#include "platform/win32/apartment_binding.h"
#include "platform/win32/com_object.h"
#include "platform/win32/dispatch_server.h"

namespace palvo::win32 {

namespace {

class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(const ModuleClass& c) : cls(c) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return cls.create(cls, iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      LockModule();
    } else {
      UnlockModule();
    }
    return S_OK;
  }

 private:
  ~ClassFactory() = default;

  ModuleObjectCount count;
  // Held by reference, so the table entry must outlive the factory.
  const ModuleClass& cls;
};

}  // namespace

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const ModuleClass* found = nullptr;
  for (const ModuleClass& cls : ModuleClasses()) {
    if (IsEqualCLSID(clsid, *cls.clsid)) found = &cls;
  }
  if (found == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) ClassFactory(*found);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  // Gives up the reference from construction. After a successful query the caller's reference
  // remains; after a failed one this deletes the factory.
  factory->Release();
  return hr;
}

// True only when all the counts are zero and no server runs; a single remaining object, lock or
// home window is enough to make it false.
bool ModuleIsIdle() {
  // A remote-control server runs the module's code on threads of its own.
  return CanUnloadModule() && ActiveXControl::LiveCount() == 0 &&
         DispatchServer::LiveCount() == 0 && ApartmentBinding::HomeWindows() == 0 &&
         !ModuleServerRunning();
}

}  // namespace palvo::win32
