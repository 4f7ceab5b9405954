#include "platform/win32/module_image.h"

namespace palvo::win32 {

HINSTANCE ModuleInstance() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ModuleInstance), &module);
  return module;
}

bool LoadModuleString(UINT id, std::wstring& text) {
  const wchar_t* resource = nullptr;
  // With a zero length LoadStringW points into the resource itself.
  const int length = LoadStringW(ModuleInstance(), id, reinterpret_cast<LPWSTR>(&resource), 0);
  if (length <= 0 || resource == nullptr) return false;
  text.assign(resource, static_cast<std::size_t>(length));
  return true;
}

}  // namespace palvo::win32
