// The module's creatable classes, one row each: what the class factory
// creates, what registration writes and unregistration removes, and, for a
// control, the identity and window the ActiveX layer gives it and the
// property page it names. Identifiers come from palvo.idl (class_ids.h).
//
// Adding a class: its entry in palvo.idl (a coclass in the library for a
// control, with its two dispatch interfaces; after the library for a
// property page), its user type name in the string table of module.rc, and
// one row in kClasses (module_classes.cpp).
#pragma once

#include <objbase.h>
#include <windows.h>

#include <span>

namespace palvo {

struct ModuleClass;

// IClassFactory::CreateInstance of a class: a new object of row `cls` as
// interface `iid`, with one reference for the caller.
using CreateClassObject = HRESULT (*)(const ModuleClass& cls, REFIID iid, void** out);

struct ModuleClass {
  const CLSID* clsid;
  const wchar_t* progId;
  UINT userTypeNameId;  // string table: the user type name
  CreateClassObject create;

  // A control: its default dispatch and source interfaces (both in the type
  // library), the system window class its window is made from (null: the
  // ActiveX layer's own class), the styles it adds, its toolbox bitmap and
  // the property page it names. Null dispatchIid: not a control.
  const IID* dispatchIid = nullptr;
  const IID* eventsIid = nullptr;
  const wchar_t* windowClass = nullptr;
  DWORD windowStyle = 0;
  int toolboxBitmap = 0;
  const CLSID* propertyPage = nullptr;

  // A property page: its dialog template and the string of its caption.
  int pageTemplate = 0;
  int pageCaptionId = 0;

  bool IsControl() const { return dispatchIid != nullptr; }
};

// Every class of the module, in registration order.
std::span<const ModuleClass> ModuleClasses();

}  // namespace palvo
