// Keys of the Windows registry that tests make for themselves: each under
// HKEY_CURRENT_USER\Software\PalvoTest, removed with everything below it when
// the test ends, so that nothing is left behind and no real settings are
// touched.
#pragma once

#include <windows.h>

#include <atomic>
#include <random>
#include <string>

#include "platform/win32/win32_handles.h"

namespace palvo::test {

inline constexpr const char* kTestKeyRoot = "Software\\PalvoTest";

// Deletes root\path and everything below it. Link keys are deleted
// themselves, never followed: RegDeleteTree follows a link into its target,
// and gives up on two links that lead to each other. Windows deletes a link
// key only through a handle opened on the link, with the native call.
inline bool DeleteKeyTree(HKEY root, const std::string& path) {
  using DeleteKeyFunction = LONG(NTAPI*)(HANDLE);
  static const auto deleteKey = reinterpret_cast<DeleteKeyFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtDeleteKey")));
  if (deleteKey == nullptr) return false;
  win32::UniqueRegKey key;
  const LONG opened =
      RegOpenKeyExA(root, path.c_str(), REG_OPTION_OPEN_LINK, KEY_ALL_ACCESS, key.Put());
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return false;
  for (;;) {
    char name[256];
    DWORD length = sizeof name;
    const LONG listed =
        RegEnumKeyExA(key.Get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (listed == ERROR_NO_MORE_ITEMS) break;
    if (listed != ERROR_SUCCESS || !DeleteKeyTree(key.Get(), name)) return false;
  }
  return deleteKey(key.Get()) == 0;
}

// Removes a test's key, and the common parent once no test uses it. Paths
// outside the test root are refused.
inline bool RemoveTestKey(const std::string& path) {
  const std::string prefix = std::string(kTestKeyRoot) + "\\";
  if (path.compare(0, prefix.size(), prefix) != 0 || path.size() == prefix.size()) return false;
  const bool removed = DeleteKeyTree(HKEY_CURRENT_USER, path);
  // Fails, as it should, while other tests still have keys below it.
  RegDeleteKeyA(HKEY_CURRENT_USER, kTestKeyRoot);
  return removed;
}

// HKEY_CURRENT_USER\Software\PalvoTest\<unique name> for the lifetime of the
// object; it is not created here.
class ScratchKey {
 public:
  ScratchKey() {
    static std::atomic<unsigned> counter{0};
    path = std::string(kTestKeyRoot) + "\\Scratch" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(std::random_device{}() % 1000000) + "_" + std::to_string(counter++);
  }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;
  ~ScratchKey() { RemoveTestKey(path); }

  const std::string& Path() const { return path; }

 private:
  std::string path;
};

}  // namespace palvo::test
