#include "platform/system_paths.h"

#include <windows.h>

#include <vector>

#include "platform/system_text.h"

namespace palvo {

std::filesystem::path UserConfigDirectory() {
  std::filesystem::path base = PathFromEnvironment("APPDATA");
  return base.empty() ? base : base / "Palvo";
}

std::filesystem::path MachineConfigDirectory() {
  std::filesystem::path base = PathFromEnvironment("PROGRAMDATA");
  return base.empty() ? base : base / "Palvo";
}

bool CurrentUserSecurityId(SecurityId* out) {
  if (out == nullptr) return false;
  char user[257];
  DWORD userLength = sizeof user;
  if (!GetUserNameA(user, &userLength)) return false;

  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use;
  LookupAccountNameA(nullptr, user, nullptr, &sidSize, nullptr, &domainSize,
                     &use);
  if (sidSize == 0) return false;
  std::vector<unsigned char> sidBytes(sidSize);
  std::vector<char> domain(domainSize + 1);
  if (!LookupAccountNameA(nullptr, user, sidBytes.data(), &sidSize,
                          domain.data(), &domainSize, &use))
    return false;
  PSID psid = sidBytes.data();
  if (!IsValidSid(psid)) return false;

  SecurityId sid;
  sid.revision = static_cast<std::uint8_t>(SID_REVISION);
  const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(psid);
  for (int i = 0; i < 6; ++i) sid.authority[i] = authority->Value[i];
  const UCHAR count = *GetSidSubAuthorityCount(psid);
  for (UCHAR i = 0; i < count; ++i)
    sid.subAuthorities.push_back(*GetSidSubAuthority(psid, i));
  sid.valid = true;
  *out = std::move(sid);
  return true;
}

}  // namespace palvo
