#include "control/win32/class_factory.h"

#include <new>

#include "class_ids.h"
#include "control/win32/control_windows.h"
#include "control/win32/main_control.h"
#include "control/win32/mdi_control.h"
#include "module_resources.h"
#include "module_state.h"
#include "platform/win32/apartment_binding.h"
#include "platform/win32/com_object.h"
#include "platform/win32/dispatch_server.h"
#include "control/win32/property_page.h"

namespace palvo::win32 {

namespace {

using Create = HRESULT (*)(REFIID iid, void** out);

HRESULT CreateMain(REFIID iid, void** out) {
  return CreateActiveXControl<MainControl>(iid, out, ModuleWindows());
}

HRESULT CreateMdi(REFIID iid, void** out) {
  return CreateActiveXControl<MdiControl>(iid, out, ModuleWindows());
}

template <int kTemplate, int kCaption, const GUID& kClsid>
HRESULT CreatePage(REFIID iid, void** out) {
  auto* page = new (std::nothrow) PropertyPage(kClsid, kTemplate, kCaption);
  if (page == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = page->QueryInterface(iid, out);
  page->Release();
  return hr;
}

class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(Create c) : create(c) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create(iid, out);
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
  Create create;
};

}  // namespace

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Create create = nullptr;
  if (clsid == kClsidVelMixer) {
    create = CreateMain;
  } else if (clsid == kClsidVelMixerMDI) {
    create = CreateMdi;
  } else if (clsid == kClsidVelMixerPropPage) {
    create = CreatePage<IDD_PROPPAGE_PALVO, IDS_PALVO_PROPPAGE_CAPTION, kClsidVelMixerPropPage>;
  } else if (clsid == kClsidVelMixerMDIPropPage) {
    create = CreatePage<IDD_PROPPAGE_PALVO_MDI, IDS_PALVO_MDI_PROPPAGE_CAPTION,
                        kClsidVelMixerMDIPropPage>;
  } else {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  auto* factory = new (std::nothrow) ClassFactory(create);
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

bool ModuleIsIdle() {
  return CanUnloadModule() && ActiveXControl::LiveCount() == 0 &&
         DispatchServer::LiveCount() == 0 && ApartmentBinding::HomeWindows() == 0;
}

}  // namespace palvo::win32
