#include "platform/system_text.h"

#include <windows.h>
#include <shellapi.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/reg_text_codec.h"

namespace palvo {

namespace {

// UTF-16 to UTF-8; false for an unpaired surrogate.
bool Utf8FromWide(const wchar_t* text, std::size_t length, std::string* out) {
  static_assert(sizeof(wchar_t) == 2, "Windows' wide characters are UTF-16 code units");
  return Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(text), length * 2, out);
}

}  // namespace

std::optional<std::filesystem::path> FilePathFromUtf8(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || !IsValidUtf8(name) ||
      name.size() > static_cast<std::size_t>(INT_MAX))
    return std::nullopt;
  if (name.empty()) return std::filesystem::path();
  const int length = static_cast<int>(name.size());
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length,
                                       nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), length, wide.data(),
                          size) != size)
    return std::nullopt;
  return std::filesystem::path(std::move(wide));
}

std::string FilePathToUtf8(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) return {};
  // Without flags, an unpaired surrogate becomes U+FFFD.
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr,
                                       nullptr);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

std::filesystem::path PathFromEnvironment(const char* name) {
  std::wstring wideName(name, name + std::strlen(name));  // the names are ASCII
  const wchar_t* value = _wgetenv(wideName.c_str());
  if (value == nullptr || value[0] == L'\0') return {};
  return std::filesystem::path(value);
}

bool ProgramArguments(int /*argc*/, char** /*argv*/, std::vector<std::string>* out, int* bad) {
  if (bad != nullptr) *bad = 0;
  out->clear();
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  bool ok = true;
  for (int i = 1; i < count; ++i) {
    std::string text;
    if (!Utf8FromWide(wide[i], std::wcslen(wide[i]), &text)) {
      if (bad != nullptr) *bad = i;
      ok = false;
      break;
    }
    out->push_back(std::move(text));
  }
  LocalFree(wide);
  return ok;
}

}  // namespace palvo
