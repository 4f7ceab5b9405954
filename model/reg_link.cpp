// The volatile registry link through which the host sees the mixer's key, and
// the textual form of the user's security identifier that its target needs.
#include "model/mixer.h"

using palvo::RegKey;
using palvo::RegStatus;
using palvo::kInvalidRegKey;

bool GetTextualSid(const palvo::SecurityId& sid, std::string* out) {
  // What Windows accepts as a valid identifier: revision 1, at most 15
  // sub-authorities.
  if (!sid.valid || !out || sid.revision != 1 || sid.subAuthorities.size() > 15) return false;
  *out = palvo::FormatSecurityId(sid);
  return true;
}

RegKey CreateRegLink(RegKey root, const std::string& parentPath, const std::string& linkName) {
  palvo::Registry& registry = palvo::SystemRegistry();
  RegKey parentKey = kInvalidRegKey;
  if (registry.CreateKey(root, parentPath, palvo::kRegOptionNonVolatile, &parentKey) !=
      RegStatus::Ok)
    return kInvalidRegKey;
  RegKey linkKey = kInvalidRegKey;
  RegStatus status = registry.CreateKey(
      parentKey, linkName, palvo::kRegOptionVolatile | palvo::kRegOptionCreateLink, &linkKey);
  if (status == RegStatus::AlreadyExists)
    status = registry.OpenKey(parentKey, linkName, palvo::kRegOptionOpenLink, &linkKey);
  registry.CloseKey(parentKey);
  return status == RegStatus::Ok ? linkKey : kInvalidRegKey;
}

namespace {

// UTF-8 to UTF-16LE bytes; registry paths are ASCII in practice, anything
// malformed becomes U+FFFD.
std::string ToUtf16Le(const std::string& text) {
  std::u16string wide;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    char32_t cp = 0xFFFD;
    std::size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    }
    bool good = (c < 0x80) || extra > 0;
    for (std::size_t k = 1; good && k <= extra; ++k) {
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
        good = false;
      else
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!good) {
      cp = 0xFFFD;
      extra = 0;
    }
    i += 1 + extra;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (cp >> 10));
      wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      wide += static_cast<char16_t>(cp);
    }
  }
  std::string bytes;
  for (char16_t u : wide) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

}  // namespace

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
  if (prefix.empty() || linkKey == kInvalidRegKey) return false;
  const std::string value = ToUtf16Le(prefix + "\\" + path);
  return palvo::SystemRegistry().SetValue(linkKey, "SymbolicLinkValue", palvo::RegType::Link,
                                          value.data(),
                                          static_cast<std::uint32_t>(value.size())) ==
         RegStatus::Ok;
}

bool CVelMixer::RegisterLinkKey() {
  RegKey key = CreateRegLink(palvo::kHkeyCurrentUser, std::string(kCompanyKey) + "\\Bravik", name);
  if (key == kInvalidRegKey) return false;
  const std::string target = std::string(kCompanyKey) + "\\" + name;
  bool ok = SetRegLinkTarget(palvo::kHkeyCurrentUser, target, key);
  palvo::SystemRegistry().CloseKey(key);
  return ok;
}
