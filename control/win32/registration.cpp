#include "registration.h"

#include <oleauto.h>

#include "class_ids.h"
#include "module_state.h"
#include "platform/win32/win32_handles.h"

namespace palvo {
namespace {

using win32::UniqueRegKey;

std::wstring ClassKey(const GUID& clsid) { return L"CLSID\\" + GuidString(clsid); }

bool WriteValue(const RegistryValue& value) {
  UniqueRegKey key;
  // This opens the key if it already exists, which is why registering again simply overwrites the
  // values.
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, value.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, key.Put(), nullptr) != ERROR_SUCCESS)
    return false;
  if (value.keyOnly) return true;
  // REG_SZ data is sized in bytes with its terminator: "1.0" gives (3 + 1) * 2 = 8.
  const auto bytes = static_cast<DWORD>((value.data.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key.Get(), value.name.empty() ? nullptr : value.name.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(value.data.c_str()), bytes) == ERROR_SUCCESS;
}

// Deletes `path` below HKEY_CLASSES_ROOT with everything under it; a key that
// is not there counts as deleted.
bool DeleteTree(const std::wstring& path) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Whether a programmatic identifier may be removed with this class: it names
// this class or no class at all. One whose class cannot be read is kept.
bool ProgIdIsOurs(const ModuleClass& cls) {
  wchar_t text[64] = {};
  // This leaves 126 bytes, ample for a 38-character GUID string and its terminator. A longer value
  // makes the read fail, so the identifier counts as unreadable and is kept.
  DWORD bytes = sizeof(text) - sizeof(wchar_t);
  const std::wstring path = std::wstring(cls.progId) + L"\\CLSID";
  const LSTATUS status =
      RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &bytes);
  if (status == ERROR_FILE_NOT_FOUND) return true;
  if (status != ERROR_SUCCESS) return false;
  // The comparison ignores case, so a class id written in lower case still matches.
  return CompareStringOrdinal(text, -1, GuidString(*cls.clsid).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The keys of the library's version and of its interfaces, whatever is left
// of them; the library's own key goes with its last version. False when one
// of them cannot be removed.
bool RemoveTypeLibraryKeys(std::span<const ModuleClass> classes) {
  for (const ModuleClass& cls : classes) {
    if (!cls.IsControl()) continue;
    for (const IID* iid : {cls.dispatchIid, cls.eventsIid}) {
      if (!DeleteTree(L"Interface\\" + GuidString(*iid))) return false;
    }
  }
  const std::wstring library = L"TypeLib\\" + GuidString(LIBID_VELMIXERLib);
  const std::wstring version = library + L"\\" + std::to_wstring(kLibVersionMajor) + L"." +
                               std::to_wstring(kLibVersionMinor);
  if (!DeleteTree(version)) return false;
  win32::UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, library.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
    return true;
  DWORD subkeys = 0;
  if (RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  key.Reset();
  // Another version of the library keeps the key.
  return subkeys != 0 || DeleteTree(library);
}

// UnRegisterTypeLib removes the entry of one platform only, so this must match the bitness of the
// running build.
SYSKIND ModuleSysKind() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

}  // namespace

std::wstring GuidString(const GUID& guid) {
  // The braced form takes 38 characters plus a terminator, which fits in 40.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

bool ClassRegistryValues(std::span<const ModuleClass> classes, const std::wstring& modulePath,
                         std::vector<RegistryValue>& values) {
  values.clear();
  for (const ModuleClass& cls : classes) {
    std::wstring userTypeName;
    if (!LoadModuleString(cls.userTypeNameId, userTypeName)) return false;
    const std::wstring clsid = GuidString(*cls.clsid);
    const std::wstring key = ClassKey(*cls.clsid);
    values.push_back({key, L"", userTypeName});
    values.push_back({key + L"\\ProgID", L"", cls.progId});
    values.push_back({key + L"\\InprocServer32", L"", modulePath});
    values.push_back({key + L"\\InprocServer32", L"ThreadingModel", L"Apartment"});
    if (cls.IsControl()) {
      values.push_back({key + L"\\Control", L"", L"", true});
      values.push_back({key + L"\\ToolboxBitmap32", L"",
                        modulePath + L", " + std::to_wstring(cls.toolboxBitmap)});
      values.push_back({key + L"\\MiscStatus", L"", L"0"});
      values.push_back({key + L"\\MiscStatus\\1", L"", std::to_wstring(kControlMiscStatus)});
      values.push_back({key + L"\\TypeLib", L"", GuidString(LIBID_VELMIXERLib)});
      values.push_back({key + L"\\Version", L"", L"1.0"});
      values.push_back({key + L"\\PropertyPage", L"", GuidString(*cls.propertyPage)});
    }
    values.push_back({cls.progId, L"", userTypeName});
    values.push_back({std::wstring(cls.progId) + L"\\CLSID", L"", clsid});
  }
  return true;
}

HRESULT RegisterModule(const std::wstring& modulePath, std::span<const ModuleClass> classes) {
  {
    ITypeLib* raw = nullptr;
    if (modulePath.empty() || FAILED(LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &raw)))
      return kSelfRegTypeLibError;
    auto library = win32::ComPtr<ITypeLib>::Adopt(raw);
    // The API takes the path as a mutable string it never writes.
    std::wstring path = modulePath;
    if (FAILED(RegisterTypeLib(library.Get(), path.data(), nullptr))) return kSelfRegTypeLibError;
  }

  std::vector<RegistryValue> values;
  if (!ClassRegistryValues(classes, modulePath, values)) return kSelfRegClassError;
  for (const ModuleClass& cls : classes) {
    if (cls.IsControl() && !DeleteTree(ClassKey(*cls.clsid) + L"\\Insertable"))
      return kSelfRegClassError;
  }
  for (const RegistryValue& value : values) {
    if (!WriteValue(value)) return kSelfRegClassError;
  }
  return S_OK;
}

HRESULT LoadModuleTypeLibrary(LCID locale, ITypeLib** library) {
  if (library == nullptr) return E_POINTER;
  *library = nullptr;
  HRESULT hr =
      LoadRegTypeLib(LIBID_VELMIXERLib, kLibVersionMajor, kLibVersionMinor, locale, library);
  if (SUCCEEDED(hr)) return hr;
  if (locale != kLibLcid) {
    hr = LoadRegTypeLib(LIBID_VELMIXERLib, kLibVersionMajor, kLibVersionMinor, kLibLcid, library);
    if (SUCCEEDED(hr)) return hr;
  }
  const std::wstring path = ModulePath();
  if (path.empty()) return hr;
  ITypeLib* raw = nullptr;
  hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &raw);
  if (FAILED(hr)) return hr;
  auto embedded = win32::ComPtr<ITypeLib>::Adopt(raw);
  TLIBATTR* attributes = nullptr;
  if (FAILED(embedded->GetLibAttr(&attributes))) return TYPE_E_LIBNOTREGISTERED;
  const bool ours = IsEqualGUID(attributes->guid, LIBID_VELMIXERLib) != FALSE;
  embedded->ReleaseTLibAttr(attributes);
  if (!ours) return TYPE_E_LIBNOTREGISTERED;
  *library = embedded.Detach();
  return S_OK;
}

HRESULT UnregisterModule(std::span<const ModuleClass> classes) {
  BSTR registeredPath = nullptr;
  if (SUCCEEDED(QueryPathOfRegTypeLib(LIBID_VELMIXERLib, kLibVersionMajor, kLibVersionMinor, kLibLcid,
                                      &registeredPath))) {
    SysFreeString(registeredPath);
    // What the system's unregistration leaves (all of it, when the
    // library's locale key is gone and it cannot find the library) is
    // removed below.
    UnRegisterTypeLib(LIBID_VELMIXERLib, kLibVersionMajor, kLibVersionMinor, kLibLcid,
                      ModuleSysKind());
  }
  if (!RemoveTypeLibraryKeys(classes)) return kSelfRegTypeLibError;

  for (const ModuleClass& cls : classes) {
    if (!DeleteTree(ClassKey(*cls.clsid))) return kSelfRegClassError;
    if (ProgIdIsOurs(cls) && !DeleteTree(cls.progId)) return kSelfRegClassError;
  }
  return S_OK;
}

}  // namespace palvo
