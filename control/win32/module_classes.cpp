#include "module_classes.h"

#include <new>
#include <string>

#include "class_ids.h"
#include "control/win32/activex/activex_control.h"
#include "control/win32/control_windows.h"
#include "control/win32/main_control.h"
#include "control/win32/mdi_control.h"
#include "module_resources.h"
#include "module_state.h"
#include "control/win32/property_page.h"

namespace palvo {

namespace {

static_assert(kControlMiscStatus == (OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                                     OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                                     OLEMISC_SETCLIENTSITEFIRST));

// Both controls start at 70 x 35 mm (HIMETRIC).
constexpr SIZEL kControlExtent{2646, 1323};

// What the ActiveX layer is told of a control's row; the user type name is
// read from the string table once, when the first object is created.
struct ControlDescription {
  explicit ControlDescription(const ModuleClass& cls) {
    win32::LoadModuleString(cls.userTypeNameId, userType);
    info = {*cls.clsid,     *cls.dispatchIid,  *cls.eventsIid,   LIBID_VELMIXERLib,
            kLibVersionMajor, kLibVersionMinor, userType.c_str(), kControlMiscStatus,
            cls.windowClass, cls.windowStyle,  kControlExtent,   cls.propertyPage};
  }
  std::wstring userType;
  ActiveXClass info;
};

// One row per control type: T's description is made from the first row
// that creates a T.
template <typename T>
HRESULT CreateControl(const ModuleClass& cls, REFIID iid, void** out) {
  static const ControlDescription description(cls);
  return CreateActiveXControl<T>(iid, out, description.info, win32::ModuleWindows());
}

HRESULT CreatePage(const ModuleClass& cls, REFIID iid, void** out) {
  auto* page = new (std::nothrow) win32::PropertyPage(*cls.clsid, cls.pageTemplate,
                                                      cls.pageCaptionId);
  if (page == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = page->QueryInterface(iid, out);
  page->Release();
  return hr;
}

const ModuleClass kClasses[] = {
    {.clsid = &CLSID_VelMixer,
     .progId = L"Orvane.Quorlet.Palvo.1",
     .userTypeNameId = IDS_PALVO_CONTROL,
     .create = CreateControl<win32::MainControl>,
     .dispatchIid = &DIID__DVelMixer,
     .eventsIid = &DIID__DVelMixerEvents,
     .windowClass = L"BUTTON",
     .windowStyle = BS_PUSHBUTTON,
     .toolboxBitmap = IDB_PALVO,
     .propertyPage = &CLSID_VelMixerPropPage},
    {.clsid = &CLSID_VelMixerMDI,
     .progId = L"Orvane.Quorlet.PalvoMDI.1",
     .userTypeNameId = IDS_PALVO_MDI_CONTROL,
     .create = CreateControl<win32::MdiControl>,
     .dispatchIid = &DIID__DVelMixerMDI,
     .eventsIid = &DIID__DVelMixerMDIEvents,
     .windowStyle = WS_CLIPCHILDREN,
     .toolboxBitmap = IDB_PALVO_MDI,
     .propertyPage = &CLSID_VelMixerMDIPropPage},
    {.clsid = &CLSID_VelMixerPropPage,
     .progId = L"Orvane.Quorlet.PalvoPpg.1",
     .userTypeNameId = IDS_PALVO_PROPPAGE,
     .create = CreatePage,
     .pageTemplate = IDD_PROPPAGE_PALVO,
     .pageCaptionId = IDS_PALVO_PROPPAGE_CAPTION},
    {.clsid = &CLSID_VelMixerMDIPropPage,
     .progId = L"Orvane.Quorlet.PalvoMDIPpg.1",
     .userTypeNameId = IDS_PALVO_MDI_PROPPAGE,
     .create = CreatePage,
     .pageTemplate = IDD_PROPPAGE_PALVO_MDI,
     .pageCaptionId = IDS_PALVO_MDI_PROPPAGE_CAPTION},
};

}  // namespace

std::span<const ModuleClass> ModuleClasses() { return kClasses; }

}  // namespace palvo
