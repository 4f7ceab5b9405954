// The token file on Windows: created exclusively (CREATE_NEW), not shared
// while it is written, with an access list that admits its owner alone
// (protected: nothing is inherited from the folder).
#include <windows.h>
#include <sddl.h>

#include <system_error>

#include "remote/access.h"

namespace palvo::remote {

bool CreatePrivateFile(const std::filesystem::path& file, std::string_view content,
                       std::string* why) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Full access for the owner rights SID only.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    *why = "cannot make an access list for the file: " +
           std::system_category().message(static_cast<int>(GetLastError()));
    return false;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD openError = GetLastError();
  LocalFree(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = std::system_category().message(static_cast<int>(openError));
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
