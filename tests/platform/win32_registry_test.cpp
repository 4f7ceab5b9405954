// What the Windows registry holds when the mixer writes through Win32Registry,
// read back with the registry calls themselves: the parts the contract suite
// cannot see from its side of the interface.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/default_registry.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_registry.h"
#include "tests/platform/scratch_key_win32.h"

namespace palvo {
namespace {

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::vector<BYTE> Bytes(const void* data, std::size_t size) {
  const auto* p = static_cast<const BYTE*>(data);
  return std::vector<BYTE>(p, p + size);
}

// The current user's identifier in the text Windows itself makes of it.
std::wstring WindowsSidText() {
  char user[257];
  DWORD userLength = sizeof user;
  if (!GetUserNameA(user, &userLength)) return L"<no user>";
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof sid;
  char domain[256];
  DWORD domainSize = sizeof domain;
  SID_NAME_USE use;
  if (!LookupAccountNameA(nullptr, user, sid, &sidSize, domain, &domainSize, &use))
    return L"<no identifier>";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"<no text>";
  std::wstring result = text;
  LocalFree(text);
  return result;
}

struct StoredValue {
  LONG error = ERROR_SUCCESS;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

// Reads a value with the wide call, which hands out what the registry holds
// without any conversion. `options` may ask for the link key itself.
StoredValue ReadStored(const std::string& path, const wchar_t* name, DWORD options = 0) {
  StoredValue value;
  win32::UniqueRegKey key;
  value.error = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), options, KEY_READ, key.Put());
  if (value.error != ERROR_SUCCESS) return value;
  DWORD size = 0;
  value.error = RegQueryValueExW(key.Get(), name, nullptr, &value.type, nullptr, &size);
  if (value.error != ERROR_SUCCESS) return value;
  value.bytes.resize(size);
  value.error = RegQueryValueExW(key.Get(), name, nullptr, &value.type, value.bytes.data(), &size);
  value.bytes.resize(size);
  return value;
}

class Win32RegistryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (RegKey key : opened) registry.CloseKey(key);
  }

  RegKey Create(const std::string& path, std::uint32_t options = kRegOptionNonVolatile) {
    RegKey key = kInvalidRegKey;
    EXPECT_EQ(registry.CreateKey(kHkeyCurrentUser, path, options, &key), RegStatus::Ok) << path;
    opened.push_back(key);
    return key;
  }

  // Writes with the ANSI call, as any other program would.
  void WriteRaw(const std::string& path, const char* name, DWORD type, const void* data,
                DWORD size) {
    win32::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key.Put(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }

  // Makes or reopens the volatile link at `path`, the way the mixer keeps its
  // link key: a link that already exists is opened itself.
  RegKey MakeLink(const std::string& path) {
    RegKey link = kInvalidRegKey;
    RegStatus status = registry.CreateKey(kHkeyCurrentUser, path,
                                          kRegOptionVolatile | kRegOptionCreateLink, &link);
    if (status == RegStatus::AlreadyExists)
      status = registry.OpenKey(kHkeyCurrentUser, path, kRegOptionOpenLink, &link);
    EXPECT_EQ(status, RegStatus::Ok) << path;
    opened.push_back(link);
    return link;
  }

  // Declared first, so the keys go only after every handle on them.
  test::ScratchKey scratch;
  Win32Registry registry;
  std::vector<RegKey> opened;
};

// Made twice over the same name, a link stays one key, holds
// "\Registry\USER\<sid>\<target>" as UTF-16 without a terminator, and a
// fresh open of its path, by anyone, lands on the latest target.
TEST_F(Win32RegistryTest, LinkIsStoredAndFollowedAsWindowsDoes) {
  const std::string parent = scratch.Path() + "\\Bravik";
  const std::string linkPath = parent + "\\Palvo";
  const std::string first = scratch.Path() + "\\Palvo";
  const std::string second = scratch.Path() + "\\Other";
  for (const std::string& target : {first, second}) {
    const std::string which = target == first ? "first" : "second";
    ASSERT_EQ(registry.SetValue(Create(target), "Which", RegType::String, which.data(),
                                static_cast<std::uint32_t>(which.size())),
              RegStatus::Ok);
  }
  SecurityId sid;
  ASSERT_TRUE(registry.CurrentUserSid(&sid));

  for (const std::string& target : {first, second}) {
    const std::string native = "\\Registry\\USER\\" + FormatSecurityId(sid) + "\\" + target;
    const std::u16string utf16(native.begin(), native.end());
    const RegKey link = MakeLink(linkPath);
    ASSERT_EQ(registry.SetValue(link, "SymbolicLinkValue", RegType::Link, utf16.data(),
                                static_cast<std::uint32_t>(2 * utf16.size())),
              RegStatus::Ok);

    const std::wstring expected =
        L"\\Registry\\USER\\" + WindowsSidText() + L"\\" + Wide(target);
    const StoredValue stored = ReadStored(linkPath, L"SymbolicLinkValue", REG_OPTION_OPEN_LINK);
    ASSERT_EQ(stored.error, ERROR_SUCCESS) << target;
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_LINK));
    EXPECT_EQ(stored.bytes.size(), 2 * expected.size());
    EXPECT_EQ(stored.bytes, Bytes(expected.data(), 2 * expected.size()));

    // Through the link, with the registry calls and with a second instance.
    const char* which = target == first ? "first" : "second";
    const StoredValue through = ReadStored(linkPath, L"Which");
    EXPECT_EQ(through.bytes, Bytes(Wide(which).data(), 2 * std::strlen(which))) << target;
    Win32Registry other;
    RegKey key = kInvalidRegKey;
    ASSERT_EQ(other.OpenKey(kHkeyCurrentUser, linkPath, 0, &key), RegStatus::Ok);
    char text[16];
    std::uint32_t size = sizeof text;
    EXPECT_EQ(other.QueryValue(key, "Which", nullptr, text, &size), RegStatus::Ok);
    EXPECT_EQ(std::string(text, size), which);
    other.CloseKey(key);
  }

  win32::UniqueRegKey bravik;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, parent.c_str(), 0, KEY_READ, bravik.Put()),
            ERROR_SUCCESS);
  DWORD subkeys = 0;
  ASSERT_EQ(RegQueryInfoKeyA(bravik.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 1u);
}

TEST_F(Win32RegistryTest, UserIdentifierMatchesWindowsText) {
  SecurityId sid;
  ASSERT_TRUE(registry.CurrentUserSid(&sid));
  EXPECT_EQ(Wide(FormatSecurityId(sid)), WindowsSidText());
}

// Text is stored with exactly the bytes given: Windows would count a zero
// that follows the caller's text as its terminator.
TEST_F(Win32RegistryTest, StringsAreStoredWithoutAnAddedTerminator) {
  const RegKey key = Create(scratch.Path());
  for (const std::string& text : {std::string(), std::string("x"), std::string("Output 1"),
                                  std::string(255, 'y')}) {
    ASSERT_EQ(registry.SetValue(key, "Label", RegType::String, text.data(),
                                static_cast<std::uint32_t>(text.size())),
              RegStatus::Ok);
    const StoredValue stored = ReadStored(scratch.Path(), L"Label");
    ASSERT_EQ(stored.error, ERROR_SUCCESS);
    EXPECT_EQ(stored.type, static_cast<DWORD>(REG_SZ));
    const std::wstring wide = Wide(text);
    EXPECT_EQ(stored.bytes, Bytes(wide.data(), 2 * wide.size())) << text.size() << " characters";

    char buffer[300];
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(registry.QueryValue(key, "Label", nullptr, buffer, &size), RegStatus::Ok);
    EXPECT_EQ(std::string(buffer, size), text);
  }

  // Text another program stored with its terminator is read with it.
  WriteRaw(scratch.Path(), "Terminated", REG_SZ, "Output 1", 9);
  char buffer[16];
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(registry.QueryValue(key, "Terminated", nullptr, buffer, &size), RegStatus::Ok);
  EXPECT_EQ(std::string(buffer, size), std::string("Output 1", 9));
}

// Whatever the type, a buffer one byte short gets MoreData with the stored
// size and keeps every byte it had; one of the exact size gets the value.
TEST_F(Win32RegistryTest, TooSmallBufferIsNeverWritten) {
  std::vector<BYTE> binary(300);
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<BYTE>(i * 7 + 1);
  const std::uint32_t dword = 0x0301;
  const std::wstring link = L"\\Registry\\MACHINE\\Software\\X";
  struct Case {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  const Case cases[] = {
      {"Binary", REG_BINARY, binary},
      {"Dword", REG_DWORD, Bytes(&dword, 4)},
      {"Text", REG_SZ, Bytes("Output 1", 9)},  // with its terminator, as Windows writes it
      {"Multi", REG_MULTI_SZ, Bytes("a\0bc\0", 6)},
      {"Link", REG_LINK, Bytes(link.data(), 2 * link.size())},
  };
  const RegKey key = Create(scratch.Path());
  for (const Case& c : cases) {
    WriteRaw(scratch.Path(), c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    const auto stored = static_cast<std::uint32_t>(c.data.size());

    std::vector<BYTE> buffer(c.data.size() + 8, BYTE('#'));
    std::uint32_t size = stored - 1;
    RegType type = RegType::None;
    EXPECT_EQ(registry.QueryValue(key, c.name, &type, buffer.data(), &size), RegStatus::MoreData)
        << c.name;
    EXPECT_EQ(size, stored) << c.name;
    EXPECT_EQ(static_cast<DWORD>(type), c.type) << c.name;
    EXPECT_EQ(buffer, std::vector<BYTE>(buffer.size(), BYTE('#'))) << c.name;

    size = stored;
    EXPECT_EQ(registry.QueryValue(key, c.name, &type, buffer.data(), &size), RegStatus::Ok)
        << c.name;
    EXPECT_EQ(size, stored) << c.name;
    EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + stored), c.data) << c.name;
  }
}

TEST(DefaultRegistryWin32, WithoutDirectoryIsTheSystemRegistry) {
  std::unique_ptr<Registry> registry = MakeDefaultRegistry({});
  EXPECT_NE(dynamic_cast<Win32Registry*>(registry.get()), nullptr);
}

}  // namespace
}  // namespace palvo
