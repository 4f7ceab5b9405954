/*
 * Supplies the module tests with the built module's Windows path, regsvr32 runs on it, and reads
 * of HKEY_CLASSES_ROOT that show what those runs left behind. The regsvr32 run goes through the
 * same path function the tests compare against, so both sides name the same file. Nothing is kept
 * between calls.
 */
#include "module_test_support.h"

#include <vector>

#include "platform/win32/win32_handles.h"

namespace palvo::test {

std::wstring ModuleFile() {
  std::wstring result = L"Z:";
  for (const char* p = PALVO_OCX; *p; ++p) result += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
  return result;
}

int RunRegsvr32(const std::wstring& options) {
  // CreateProcessW may write into its command line, so the string is a local passed through
  // data(). The quotes keep a path with spaces one argument.
  std::wstring command = L"regsvr32.exe " + options + L" \"" + ModuleFile() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return -1;
  win32::UniqueHandle processHandle(process.hProcess);
  win32::UniqueHandle threadHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) return -1;
  DWORD status = 0;
  if (!GetExitCodeProcess(process.hProcess, &status)) return -1;
  return static_cast<int>(status);
}

std::optional<std::wstring> ClassesValue(const std::wstring& key, const std::wstring& name) {
  DWORD type = 0;
  DWORD bytes = 0;
  const wchar_t* valueName = name.empty() ? nullptr : name.c_str();
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), valueName, RRF_RT_REG_SZ, &type, nullptr,
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  // One element more than the reported size: 8 bytes give 5 elements, the last staying zero.
  std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), valueName, RRF_RT_REG_SZ, &type, text.data(),
                   &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(text.data());
}

bool ClassesKeyExists(const std::wstring& key) {
  win32::UniqueRegKey handle;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, handle.Put()) == ERROR_SUCCESS;
}

}  // namespace palvo::test
