// The volatile registry link through which the host sees the mixer's key, and
// the textual form of the user's security identifier that its target needs.
#include "model/mixer.h"

#include <cstdint>
#include <vector>

#include "platform/reg_text_codec.h"

using palvo::RegKey;
using palvo::RegStatus;
using palvo::kInvalidRegKey;

// `out` is written only on success, so a refused identifier leaves the caller's string as it was.
bool GetTextualSid(const palvo::SecurityId& sid, std::string* out) {
  // What Windows accepts as a valid identifier: revision 1, at most 15
  // sub-authorities.
  if (!sid.valid || !out || sid.revision != 1 || sid.subAuthorities.size() > 15) return false;
  *out = palvo::FormatSecurityId(sid);
  return true;
}

// Returns an open handle to the link key itself, which the caller closes, or the invalid key on
// any failure. The parent path is permanent, but the link is volatile: it is gone once the user's
// hive is unloaded and must then be made again.
RegKey CreateRegLink(RegKey root, const std::string& parentPath, const std::string& linkName) {
  palvo::Registry& registry = palvo::SystemRegistry();
  RegKey parentKey = kInvalidRegKey;
  if (registry.CreateKey(root, parentPath, palvo::kRegOptionNonVolatile, &parentKey) !=
      RegStatus::Ok)
    return kInvalidRegKey;
  RegKey linkKey = kInvalidRegKey;
  RegStatus status = registry.CreateKey(
      parentKey, linkName, palvo::kRegOptionVolatile | palvo::kRegOptionCreateLink, &linkKey);
  // The link may remain from an earlier call. It must be opened as a link: a plain open would
  // follow it, and the caller would write its value into the target key.
  if (status == RegStatus::AlreadyExists)
    status = registry.OpenKey(parentKey, linkName, palvo::kRegOptionOpenLink, &linkKey);
  registry.CloseKey(parentKey);
  return status == RegStatus::Ok ? linkKey : kInvalidRegKey;
}

// A link target is a native registry path, not a path below a predefined key, so `root` is
// translated first. The current user has no fixed native name and goes by identifier:
// "Software\Orvane\X" becomes "\Registry\USER\<sid>\Software\Orvane\X".
bool SetRegLinkTarget(RegKey root, const std::string& path, RegKey linkKey) {
  std::string prefix;
  if (root == palvo::kHkeyLocalMachine) {
    prefix = "\\Registry\\MACHINE";
  } else if (root == palvo::kHkeyUsers) {
    prefix = "\\Registry\\USER";
  } else if (root == palvo::kHkeyCurrentUser) {
    palvo::SecurityId sid;
    std::string text;
    if (palvo::SystemRegistry().CurrentUserSid(&sid) && GetTextualSid(sid, &text))
      prefix = "\\Registry\\USER\\" + text;
  }
  // The prefix is still empty for an unsupported root or when the user's identifier could not be
  // had.
  if (prefix.empty() || linkKey == kInvalidRegKey) return false;
  const std::vector<std::uint8_t> value = palvo::Utf8ToUtf16Le(prefix + "\\" + path);
  return palvo::SystemRegistry().SetValue(linkKey, "SymbolicLinkValue", palvo::RegType::Link,
                                          value.data(),
                                          static_cast<std::uint32_t>(value.size())) ==
         RegStatus::Ok;
}

// Makes "Software\Orvane\Bravik\<name>" lead to "Software\Orvane\<name>", both under the current
// user. Calling it again reopens the link and rewrites its target.
bool CVelMixer::RegisterLinkKey() {
  RegKey key = CreateRegLink(palvo::kHkeyCurrentUser, std::string(kCompanyKey) + "\\Bravik", name);
  if (key == kInvalidRegKey) return false;
  const std::string target = std::string(kCompanyKey) + "\\" + name;
  bool ok = SetRegLinkTarget(palvo::kHkeyCurrentUser, target, key);
  palvo::SystemRegistry().CloseKey(key);
  return ok;
}
