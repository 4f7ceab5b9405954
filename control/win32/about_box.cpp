/*
 * Shows the module's About box and reads the version strings it displays. ShowAboutBox runs the
 * dialog modally; while the dialog initialises, AboutProc passes the strings of the module's own
 * file through BuildVersionLine into the version field. The two strings are looked up separately,
 * so a missing one does not cost the other.
 */
#include "about_box.h"

#include <vector>

#include "module_resources.h"
#include "module_state.h"

namespace palvo {
namespace {

std::optional<std::wstring> QueryString(const std::vector<BYTE>& block, const wchar_t* name) {
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || value == nullptr)
    return std::nullopt;
  // The length counts characters and usually the terminating zero.
  std::wstring text(static_cast<const wchar_t*>(value), length);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG: {
      const std::wstring line = BuildVersionLine(ReadModuleVersionStrings(ModulePath()));
      SetDlgItemTextW(dialog, IDC_ABOUT_VERSION, line.c_str());
      return TRUE;
    }
    case WM_COMMAND:
      // Escape and the title bar's close button arrive as IDCANCEL too, so this test also covers
      // them.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

}  // namespace

ModuleVersionStrings ReadModuleVersionStrings(const std::wstring& path) {
  ModuleVersionStrings strings;
  if (path.empty()) return strings;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return strings;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return strings;
  strings.fileVersion = QueryString(block, L"FileVersion");
  strings.comments = QueryString(block, L"Comments");
  return strings;
}

INT_PTR ShowAboutBox(HWND owner) {
  return DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(IDD_ABOUTBOX_PALVO), owner, AboutProc,
                         0);
}

}  // namespace palvo
