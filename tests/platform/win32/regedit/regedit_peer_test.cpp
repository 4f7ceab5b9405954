// The registry files against the Windows tools that move settings between
// machines: regedit /S imports what palvo writes, and what regedit /E exports
// after reg add is read by the file registry and saved again without loss.
// Values are compared through the registry API, one by one: the tools may
// order values and sections differently, and may write parent keys.
//
// The suite runs in a Wine prefix of its own: it imports palvo's keys into
// HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, which other suites must not see.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_registry.h"
#include "platform/reg_file_format.h"
#include "platform/reg_text_codec.h"
#include "platform/reg_tree.h"
#include "platform/win32/win32_handles.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

namespace fs = std::filesystem;

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), length);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), length,
                      nullptr, nullptr);
  return out;
}

// One argument of a command line, quoted so that the C runtime's parser (and
// CommandLineToArgvW) gives it back exactly: backslashes count only before a
// quote, so those are doubled, and the quote itself is escaped.
std::wstring Argument(std::wstring_view arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

std::wstring Path(const fs::path& path) { return fs::absolute(path).make_preferred().wstring(); }

// Runs a program with `args` and waits for it, its output going to the file
// `output`; its exit status, or -1 when it did not start or did not end
// within a minute. A status other than 0 is reported with the output.
int Run(std::wstring_view program, const std::vector<std::wstring>& args, const fs::path& output) {
  std::wstring line = Argument(program);
  for (const std::wstring& arg : args) line += L" " + Argument(arg);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  win32::UniqueHandle out(CreateFileW(Path(output).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out.IsValid()) {
    ADD_FAILURE() << "cannot create " << output.string();
    return -1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out.Get();
  startup.hStdError = out.Get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start " << Narrow(line) << ": error " << GetLastError();
    return -1;
  }
  win32::UniqueHandle thread(process.hThread);
  win32::UniqueHandle handle(process.hProcess);
  if (WaitForSingleObject(handle.Get(), 60000) != WAIT_OBJECT_0) {
    TerminateProcess(handle.Get(), 1);
    ADD_FAILURE() << Narrow(line) << " did not end within a minute";
    return -1;
  }
  DWORD status = 0;
  GetExitCodeProcess(handle.Get(), &status);
  out.Reset();
  if (status != 0)
    ADD_FAILURE() << Narrow(line) << " ended with status " << status << ":\n"
                  << test::ReadFileBytes(output);
  return static_cast<int>(status);
}

HKEY RootOf(const std::string& hive) {
  if (hive == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
  if (hive == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
  ADD_FAILURE() << "no root for " << hive;
  return nullptr;
}

struct WinValue {
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
  bool operator==(const WinValue& other) const {
    return type == other.type && data == other.data;
  }
};

std::ostream& operator<<(std::ostream& out, const WinValue& value) {
  static const char kDigits[] = "0123456789abcdef";
  out << "type " << value.type << ":";
  for (std::uint8_t byte : value.data) out << ' ' << kDigits[byte >> 4] << kDigits[byte & 15];
  return out;
}

// The values of root\path as the registry API lists them, by name; empty
// when the key does not exist.
std::map<std::wstring, WinValue> ValuesOf(HKEY root, const std::wstring& path) {
  std::map<std::wstring, WinValue> values;
  win32::UniqueRegKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return values;
  for (DWORD index = 0;; ++index) {
    wchar_t name[16384];
    DWORD nameLength = 16384;
    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegEnumValueW(key.Get(), index, name, &nameLength, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(status, ERROR_SUCCESS) << Narrow(path);
    if (status != ERROR_SUCCESS) break;
    WinValue value{type, std::vector<std::uint8_t>(size)};
    nameLength = 16384;
    status = RegEnumValueW(key.Get(), index, name, &nameLength, nullptr, &type,
                           value.data.data(), &size);
    EXPECT_EQ(status, ERROR_SUCCESS) << Narrow(path);
    value.data.resize(size);
    values[std::wstring(name, nameLength)] = std::move(value);
  }
  return values;
}

bool KeyExists(HKEY root, const std::wstring& path) {
  win32::UniqueRegKey key;
  return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
}

// REG_SZ data as the registry API gives it: UTF-16LE with a terminator.
WinValue Sz(std::wstring_view text) {
  WinValue value{REG_SZ, {}};
  for (wchar_t c : text) {
    value.data.push_back(static_cast<std::uint8_t>(c & 0xff));
    value.data.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  value.data.insert(value.data.end(), {0, 0});
  return value;
}

WinValue Dword(std::uint32_t v) {
  return {REG_DWORD,
          {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

// What Windows holds for a value of the file registry: REG_SZ is UTF-8 there
// and UTF-16LE with a terminator here; other types are the same bytes.
WinValue AsWindowsHoldsIt(const regfile::Value& value) {
  if (value.type == RegType::String)
    return Sz(Wide(std::string(value.data.begin(), value.data.end())));
  return {static_cast<DWORD>(value.type), value.data};
}

// Every key of `roots` at or below `below` (a path under each hive's root)
// holds in the Windows registry exactly the values the file gives it.
void ExpectImportedValueForValue(const regfile::Roots& roots, const std::string& below) {
  std::size_t compared = 0;
  struct Pending {
    const regfile::Key* key;
    std::string path;
  };
  for (const auto& [hive, root] : roots) {
    const HKEY windowsRoot = RootOf(hive);
    std::vector<Pending> pending{{root.get(), ""}};
    while (!pending.empty()) {
      const Pending next = pending.back();
      pending.pop_back();
      for (const regfile::Key& child : next.key->children)
        pending.push_back({&child, next.path.empty() ? child.name : next.path + "\\" + child.name});
      if (next.path.compare(0, below.size(), below) != 0) continue;
      SCOPED_TRACE(hive + "\\" + next.path);
      ASSERT_TRUE(KeyExists(windowsRoot, Wide(next.path)));
      const std::map<std::wstring, WinValue> imported = ValuesOf(windowsRoot, Wide(next.path));
      EXPECT_EQ(imported.size(), next.key->values.size());
      for (const regfile::Value& value : next.key->values) {
        SCOPED_TRACE("value \"" + value.name + "\"");
        const auto found = imported.find(Wide(value.name));
        ASSERT_NE(found, imported.end());
        EXPECT_EQ(found->second.type, static_cast<DWORD>(value.type));
        EXPECT_EQ(found->second, AsWindowsHoldsIt(value));
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0u) << "no value of the file lies below " << below;
}

regfile::Roots Parse(const fs::path& file) {
  regfile::Roots roots;
  regfile::ParseError error;
  EXPECT_TRUE(regfile::ParseRegFile(test::ReadFileBytes(file), &roots, &error))
      << file.string() << ":" << error.line << ": " << error.reason;
  return roots;
}

class RegeditPeerTest : public ::testing::Test {
 protected:
  RegeditPeerTest() : paths(FileRegistry::PathsInDirectory(dir.Path())) {}

  // Each run writes a file of its own: on a busy machine Wine can still hold
  // the last program's output file open when the next program starts, and
  // creating it again then fails with a sharing violation.
  int Run(std::wstring_view program, const std::vector<std::wstring>& args) {
    return palvo::Run(program, args, dir / ("output-" + std::to_string(++runs) + ".txt"));
  }
  int Import(const fs::path& file) { return Run(L"regedit.exe", {L"/S", Path(file)}); }

  test::TempDir dir;
  FileRegistryPaths paths;
  int runs = 0;
};

// Labels beyond ASCII, with quotes and backslashes: setup-save writes both
// files, and regedit /S imports every value as palvo holds it.
TEST_F(RegeditPeerTest, WhatSetupSaveWritesImportsValueForValue) {
  const std::wstring palvo = Path(PALVO_EXE);
  const std::wstring registry = Path(dir.Path());
  ASSERT_EQ(Run(palvo, {L"--board", L"sim", L"--registry", registry, L"init-machine"}), 0);
  const fs::path script = dir / "labels.txt";
  test::WriteFileBytes(script,
                       "label 1 Kamera-\xc3\x9c" "1\n"
                       "label 2 Cam \"A\" \\ left\n"
                       "label 3 \xf0\x9f\x8e\xac B\xc3\xbchne\n"
                       "label 5 C:\\Media\\\n"
                       "output-label 1 Wand \"S\xc3\xbc" "d\"\n"
                       "setup-save\n");
  ASSERT_EQ(Run(palvo, {L"--board", L"sim", L"--registry", registry, L"run", Path(script)}), 0);

  ASSERT_EQ(Import(paths.user), 0);
  ASSERT_EQ(Import(paths.machine), 0);
  // The labels as the script gave them, not only as the file says.
  const std::map<std::wstring, WinValue> user =
      ValuesOf(HKEY_CURRENT_USER, L"Software\\Orvane\\Palvo");
  const std::map<std::wstring, WinValue> expected = {
      {L"Input1 Label", Sz(L"Kamera-\u00dc" L"1")},
      {L"Input2 Label", Sz(L"Cam \"A\" \\ left")},
      {L"Input3 Label", Sz(L"\U0001F3AC B\u00fchne")},
      {L"Program Label", Sz(L"C:\\Media\\")},
      {L"Output1 Label", Sz(L"Wand \"S\u00fc" L"d\"")},
  };
  for (const auto& [name, value] : expected) {
    SCOPED_TRACE(Narrow(name));
    ASSERT_EQ(user.count(name), 1u);
    EXPECT_EQ(user.at(name), value);
  }
  ExpectImportedValueForValue(Parse(paths.user), "Software\\Orvane");
  ExpectImportedValueForValue(Parse(paths.machine), "Software\\Orvane");
}

// Every form of data the file registry writes, in names and text that need
// escaping or lie beyond ASCII, comes out of regedit /S as it went in.
TEST_F(RegeditPeerTest, EveryFormTheFileRegistryWritesImports) {
  std::vector<std::uint8_t> blob(100);
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i * 37);
  const std::vector<std::uint8_t> link = Utf8ToUtf16Le("\\Registry\\Machine\\Software\\Orvane");
  auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  struct Case {
    std::string name;
    RegType type;
    std::vector<std::uint8_t> data;
  };
  const Case cases[] = {
      {"Kamera-\xc3\x9c" "1", RegType::String, text("Kamera-\xc3\x9c" "1")},
      {"Say \"hi\" C:\\x", RegType::String, text("quote \" and backslash \\ inside")},
      {"Ends in a backslash", RegType::String, text("C:\\Media\\")},
      {"Astral", RegType::String, text("\xf0\x9f\x8e\xac \xe6\x97\xa5")},
      {"", RegType::String, text("default \xc3\xa9")},
      {"Empty", RegType::String, {}},
      {"Lines", RegType::String, text("line 1\r\nline 2")},
      {"Zero", RegType::Dword, {0, 0, 0, 0}},
      {"Highest", RegType::Dword, {0xff, 0xff, 0xff, 0xff}},
      {"Colour", RegType::Dword, {0xee, 0xff, 0xc0, 0x00}},
      {"Link", RegType::Link, link},
      {"Blob", RegType::Binary, blob},
  };
  const std::string keyPath = "Software\\Orvane\\Palvo Peer\\B\xc3\xbchne \"1\"";
  {
    FileRegistry registry(paths.user, paths.machine);
    RegKey key = kInvalidRegKey;
    ASSERT_EQ(registry.CreateKey(kHkeyCurrentUser, keyPath, 0, &key), RegStatus::Ok);
    for (const Case& c : cases)
      ASSERT_EQ(registry.SetValue(key, c.name, c.type, c.data.data(),
                                  static_cast<std::uint32_t>(c.data.size())),
                RegStatus::Ok)
          << c.name;
    registry.CloseKey(key);
  }
  ASSERT_EQ(Import(paths.user), 0);
  ExpectImportedValueForValue(Parse(paths.user), "Software\\Orvane\\Palvo Peer");
  const std::map<std::wstring, WinValue> imported = ValuesOf(HKEY_CURRENT_USER, Wide(keyPath));
  ASSERT_EQ(imported.count(L"Lines"), 1u);
  EXPECT_EQ(imported.at(L"Lines"), Sz(L"line 1\r\nline 2"));
  ASSERT_EQ(imported.count(L"Kamera-\u00dc" L"1"), 1u);
  EXPECT_EQ(imported.at(L"Kamera-\u00dc" L"1"), Sz(L"Kamera-\u00dc" L"1"));
}

// Values made with reg add and exported with regedit /E load in the file
// registry as the registry API shows them; saved by the file registry and
// imported again, they are what they were.
TEST_F(RegeditPeerTest, ARegeditExportLoadsAndSurvivesASave) {
  const std::wstring key = L"HKEY_CURRENT_USER\\Software\\Orvane\\Palvo Export";
  const std::wstring subkey = key + L"\\B\u00fchne";
  struct Added {
    std::wstring key;
    std::vector<std::wstring> args;  // after reg add KEY
  };
  const Added added[] = {
      {key, {L"/v", L"Kamera-\u00dc" L"1", L"/t", L"REG_SZ", L"/d", L"Kamera-\u00dc" L"1"}},
      {key, {L"/v", L"Say \"hi\"", L"/d", L"C:\\dir \"quoted\" \\ x"}},
      {key, {L"/v", L"Ends in a backslash", L"/d", L"C:\\Media\\"}},
      {key, {L"/v", L"Astral", L"/d", L"\U0001F3AC \u65e5"}},
      {key, {L"/ve", L"/d", L"default \u00e9"}},
      {key, {L"/v", L"Empty", L"/d", L""}},
      {key, {L"/v", L"HDelay", L"/t", L"REG_DWORD", L"/d", L"769"}},
      {key, {L"/v", L"Highest", L"/t", L"REG_DWORD", L"/d", L"0xffffffff"}},
      {key, {L"/v", L"Expand", L"/t", L"REG_EXPAND_SZ", L"/d", L"%SystemRoot%\\\u00dc"}},
      {key, {L"/v", L"Multi", L"/t", L"REG_MULTI_SZ", L"/d", L"a\\0\u00dc"}},
      {key, {L"/v", L"Qword", L"/t", L"REG_QWORD", L"/d", L"0x0102030405060708"}},
      {key, {L"/v", L"Blob", L"/t", L"REG_BINARY", L"/d",
             L"00ff7f8001020304050607080910111213141516171819202122232425262728293031"}},
      {subkey, {L"/v", L"Output1 Label", L"/d", L"Wand \"S\u00fc" L"d\""}},
  };
  for (const Added& a : added) {
    std::vector<std::wstring> args{L"add", a.key};
    args.insert(args.end(), a.args.begin(), a.args.end());
    args.push_back(L"/f");
    ASSERT_EQ(Run(L"reg.exe", args), 0) << Narrow(a.args.front() + L" " + a.args[1]);
  }
  const std::wstring keyPath = L"Software\\Orvane\\Palvo Export";
  const std::wstring subkeyPath = keyPath + L"\\B\u00fchne";
  const std::map<std::wstring, WinValue> before = ValuesOf(HKEY_CURRENT_USER, keyPath);
  const std::map<std::wstring, WinValue> subBefore = ValuesOf(HKEY_CURRENT_USER, subkeyPath);
  ASSERT_EQ(before.size(), 12u);
  ASSERT_EQ(subBefore.size(), 1u);
  EXPECT_EQ(before.at(L"Say \"hi\""), Sz(L"C:\\dir \"quoted\" \\ x"));

  ASSERT_EQ(Run(L"regedit.exe", {L"/E", Path(paths.user), key}), 0);
  const std::string exported = test::ReadFileBytes(paths.user);
  ASSERT_EQ(exported.substr(0, 2), "\xff\xfe");

  // Loaded: every value as the registry API showed it.
  FileRegistry registry(paths.user, paths.machine);
  auto expectLoaded = [&](const std::wstring& path, const std::map<std::wstring, WinValue>& values) {
    RegKey opened = kInvalidRegKey;
    ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, Narrow(path), 0, &opened), RegStatus::Ok);
    for (const auto& [name, value] : values) {
      SCOPED_TRACE(Narrow(name));
      RegType type = RegType::None;
      std::uint32_t size = 0;
      ASSERT_EQ(registry.QueryValue(opened, Narrow(name), &type, nullptr, &size), RegStatus::Ok);
      regfile::Value loaded{Narrow(name), type, std::vector<std::uint8_t>(size)};
      ASSERT_EQ(registry.QueryValue(opened, Narrow(name), &type, loaded.data.data(), &size),
                RegStatus::Ok);
      EXPECT_EQ(static_cast<DWORD>(type), value.type);
      EXPECT_EQ(AsWindowsHoldsIt(loaded), value);
    }
    registry.CloseKey(opened);
  };
  expectLoaded(keyPath, before);
  expectLoaded(subkeyPath, subBefore);

  // Saved: a change rewrites the file in the form the tools write.
  RegKey opened = kInvalidRegKey;
  ASSERT_EQ(registry.OpenKey(kHkeyCurrentUser, Narrow(keyPath), 0, &opened), RegStatus::Ok);
  const std::uint32_t saved = 1;
  ASSERT_EQ(registry.SetValue(opened, "Saved", RegType::Dword, &saved, 4), RegStatus::Ok);
  registry.CloseKey(opened);
  const std::string rewritten = test::ReadFileBytes(paths.user);
  ASSERT_NE(rewritten, exported);
  ASSERT_EQ(rewritten.substr(0, 2), "\xff\xfe");

  // Imported again into a registry without the keys: nothing lost or changed.
  ASSERT_EQ(Run(L"reg.exe", {L"delete", key, L"/f"}), 0);
  ASSERT_FALSE(KeyExists(HKEY_CURRENT_USER, keyPath));
  ASSERT_EQ(Import(paths.user), 0);
  std::map<std::wstring, WinValue> after = ValuesOf(HKEY_CURRENT_USER, keyPath);
  ASSERT_EQ(after.count(L"Saved"), 1u);
  EXPECT_EQ(after.at(L"Saved"), Dword(1));
  after.erase(L"Saved");
  EXPECT_EQ(after.size(), before.size());
  for (const auto& [name, value] : before) {
    SCOPED_TRACE(Narrow(name));
    ASSERT_EQ(after.count(name), 1u);
    EXPECT_EQ(after.at(name), value);
  }
  EXPECT_EQ(ValuesOf(HKEY_CURRENT_USER, subkeyPath), subBefore);
}

}  // namespace
}  // namespace palvo
