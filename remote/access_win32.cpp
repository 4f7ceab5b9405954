// The token file on Windows: created exclusively (CREATE_NEW) in the user's
// own settings folder, whose access list already admits only the user, the
// system and administrators; the file is not shared while it is written.
#include <windows.h>

#include <system_error>

#include "remote/access.h"

namespace palvo::remote {

bool CreatePrivateFile(const std::filesystem::path& file, std::string_view content,
                       std::string* why) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = std::system_category().message(static_cast<int>(GetLastError()));
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written,
                            nullptr);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (!ok || written != content.size()) {
    *why = std::system_category().message(static_cast<int>(error));
    DeleteFileW(file.c_str());
    return false;
  }
  return true;
}

}  // namespace palvo::remote
