// The token file on Windows: created exclusively (CREATE_NEW), not shared
// while it is written, with an access list that admits its owner alone
// (protected: nothing is inherited from the folder).
#include <windows.h>
#include <sddl.h>

#include <string>
#include <system_error>

#include "remote/access.h"

namespace palvo::remote {

namespace {

// The current user's SID as text ("S-1-5-21-..."); empty when it cannot be
// read.
std::wstring CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring text;
  if (size > 0) {
    std::string buffer(size, '\0');
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      LPWSTR sid = nullptr;
      if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
      }
    }
  }
  CloseHandle(token);
  return text;
}

}  // namespace

bool CreatePrivateFile(const std::filesystem::path& file, std::string_view content,
                       std::string* why) {
  const std::wstring user = CurrentUserSid();
  if (user.empty()) {
    *why = "cannot tell who the current user is";
    return false;
  }
  // Full access for this user only.
  const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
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
