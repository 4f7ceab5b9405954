// Self-registration of the module PALVO.OCX: its type library and its four
// classes under HKEY_CLASSES_ROOT.
//
// What a control writes (HKCR\CLSID\{clsid}):
//   (default)                 user type name (string table)
//   ProgID\(default)          programmatic identifier
//   InprocServer32\(default)  module path; ThreadingModel "Apartment"
//   Control\                  (empty key: the class is an ActiveX control)
//   ToolboxBitmap32\(default) "<module path>, <bitmap id>"
//   MiscStatus\(default)      "0"; MiscStatus\1\(default) "131473" (0x20191:
//                             recompose-on-resize, cannot-link-inside,
//                             inside-out, activate-when-visible,
//                             set-client-site-first)
//   TypeLib\(default)         {library id}; Version\(default) "1.0"
//   PropertyPage\(default)    {clsid of the control's property page}
// A control is never insertable: a stale Insertable key is removed.
//
// What a property page writes (HKCR\CLSID\{clsid}): the user type name,
// ProgID and InprocServer32 with ThreadingModel "Apartment".
//
// Every class also writes HKCR\<ProgID>\(default) = user type name and
// HKCR\<ProgID>\CLSID\(default) = {clsid}.
#pragma once

#include <oaidl.h>
#include <windows.h>

#include <span>
#include <string>
#include <vector>

#include "module_classes.h"

namespace palvo {

// Results of the self-registration entry points: SELFREG_E_TYPELIB and
// SELFREG_E_CLASS.
inline constexpr HRESULT kSelfRegTypeLibError = static_cast<HRESULT>(0x80040200L);
inline constexpr HRESULT kSelfRegClassError = static_cast<HRESULT>(0x80040201L);

// One registry value under HKEY_CLASSES_ROOT; an empty name is the key's
// default value, an empty name with no data (`keyOnly`) only creates the key.
struct RegistryValue {
  std::wstring key;
  std::wstring name;
  std::wstring data;
  bool keyOnly = false;
};

// What registration writes for `classes` when the module lives at
// `modulePath`, in writing order. False when a user type name is missing
// from the string table of the image running this code.
bool ClassRegistryValues(std::span<const ModuleClass> classes, const std::wstring& modulePath,
                         std::vector<RegistryValue>& values);

// The "{XXXXXXXX-...}" form of a GUID, upper case.
std::wstring GuidString(const GUID& guid);

// DllRegisterServer for the module at `modulePath`: registers the library
// embedded in it (failure: kSelfRegTypeLibError), then `classes` (failure:
// kSelfRegClassError); stops at the first failure and rolls nothing back.
// Registering again rewrites the same values and succeeds.
HRESULT RegisterModule(const std::wstring& modulePath, std::span<const ModuleClass> classes);

// The module's type library for a control asked for it in `locale`: the
// registered library for that locale, else the registered one of the
// library's own locale, else the library embedded in the module's image
// (containers pass 0, LOCALE_USER_DEFAULT or LOCALE_SYSTEM_DEFAULT, and a
// module that is not registered still describes itself). The error of the
// last attempt when none of them has it.
HRESULT LoadModuleTypeLibrary(LCID locale, ITypeLib** library);

// DllUnregisterServer: unregisters the library and removes whatever the
// system left of its keys and of its interfaces' keys (the dispatch and
// source interfaces of the controls among `classes`), also when the
// library's locale key is already gone (failure: kSelfRegTypeLibError), then
// removes the keys of `classes` (failure: kSelfRegClassError). What is already
// absent counts as removed, so unregistering an unregistered module succeeds
// and changes nothing. A programmatic identifier that now names another class
// is left alone.
HRESULT UnregisterModule(std::span<const ModuleClass> classes);

}  // namespace palvo
