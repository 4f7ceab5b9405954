// Registry files, in two layers.
//
// The format: a file that ParseRegFile takes is written again by
// FormatRegFile, with each of its hives as the file's own hive in turn; the
// written file must parse to the same tree, and writing that tree again must
// give the same text.
//
// The file registry: the input is the user file of a FileRegistry. A file
// that does not parse makes the hive Unreadable and is never written over. A
// file that parses (and holds no link keys, whose targets would move the
// write elsewhere) takes one new value below HKEY_CURRENT_USER; the file
// written then must hold exactly what the input held plus that value, and a
// second registry on the same file must read the value back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/ascii.h"
#include "platform/file_registry.h"
#include "platform/reg_file_format.h"
#include "platform/reg_tree.h"
#include "platform/scratch_registry.h"

namespace {

using palvo::RegKey;
using palvo::RegStatus;
using palvo::RegType;
using palvo::fuzz::Require;
using palvo::regfile::Key;
using palvo::regfile::Roots;
using palvo::regfile::Value;

Key Clone(const Key& key) {
  Key copy;
  copy.name = key.name;
  copy.isVolatile = key.isVolatile;
  copy.isLink = key.isLink;
  for (const Value& value : key.values) copy.values.Add(value);
  for (const Key& child : key.children) copy.children.Add(Clone(child));
  return copy;
}

Roots Clone(const Roots& roots) {
  Roots copy;
  for (const auto& [hive, root] : roots) copy[hive] = std::make_unique<Key>(Clone(*root));
  return copy;
}

// Equal names, values and children, in the same order.
bool SameKey(const Key& a, const Key& b) {
  if (a.name != b.name || a.values.size() != b.values.size() ||
      a.children.size() != b.children.size())
    return false;
  auto y = b.values.begin();
  for (const Value& x : a.values) {
    if (x.name != y->name || x.type != y->type || x.data != y->data) return false;
    ++y;
  }
  auto child = b.children.begin();
  for (const Key& x : a.children) {
    if (!SameKey(x, *child)) return false;
    ++child;
  }
  return true;
}

bool IsEmpty(const Key& key) { return key.values.empty() && key.children.empty(); }

// Equal trees, where a hive root that holds nothing counts as absent: the
// format gives a hive root a section only when it holds something.
bool SameRoots(const Roots& a, const Roots& b) {
  auto holding = [](const Roots& roots) {
    std::vector<std::pair<std::string, const Key*>> out;
    for (const auto& [hive, root] : roots)
      if (!IsEmpty(*root)) out.emplace_back(hive, root.get());
    return out;
  };
  const auto x = holding(a);
  const auto y = holding(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i].first != y[i].first || !SameKey(*x[i].second, *y[i].second)) return false;
  return true;
}

// A readable dump of a tree for failure messages.
void Dump(const Key& key, const std::string& path, std::string* out) {
  *out += "[" + palvo::fuzz::Escaped(path) + "]\n";
  for (const Value& value : key.values) {
    *out += "  \"" + palvo::fuzz::Escaped(value.name) + "\" type " +
            std::to_string(static_cast<std::uint32_t>(value.type)) + ": " +
            palvo::fuzz::Escaped(std::string(value.data.begin(), value.data.end())) + "\n";
  }
  for (const Key& child : key.children) Dump(child, path + "\\" + child.name, out);
}

std::string Dump(const Roots& roots) {
  std::string out;
  for (const auto& [hive, root] : roots) Dump(*root, hive, &out);
  return out;
}

// FormatRegFile with `hive` as the file's own hive and the rest as others.
std::string Format(const std::string& hive, const Roots& roots) {
  Roots others = Clone(roots);
  std::unique_ptr<Key> own = std::move(others[hive]);
  others.erase(hive);
  if (!own) own = std::make_unique<Key>();
  return palvo::regfile::FormatRegFile(hive, *own, others);
}

void CheckFormatRoundTrip(const Roots& parsed) {
  std::vector<std::string> hives;
  for (const auto& [hive, root] : parsed) hives.push_back(hive);
  if (hives.empty()) hives.push_back("HKEY_CURRENT_USER");
  for (const std::string& hive : hives) {
    const std::string text = Format(hive, parsed);
    Roots again;
    Require(palvo::regfile::ParseRegFile(text, &again), "a written registry file parses",
            palvo::fuzz::Escaped(text));
    Require(SameRoots(parsed, again), "a written registry file reads back as the tree written",
            "written as " + hive + ":\n" + Dump(parsed) + "read back:\n" + Dump(again));
    Require(Format(hive, again) == text, "writing a tree read back gives the same file",
            palvo::fuzz::Escaped(text));
  }
}

bool HasLinkValue(const Key& key) {
  for (const Value& value : key.values)
    if (palvo::EqualsIgnoringAsciiCase(value.name, "SymbolicLinkValue") &&
        value.type == RegType::Link)
      return true;
  for (const Key& child : key.children)
    if (HasLinkValue(child)) return true;
  return false;
}

constexpr std::string_view kKeyPath = "Software\\Orvane\\Palvo\\Fuzz";
constexpr std::string_view kValueName = "Fuzz Value";
constexpr std::uint32_t kValue = 0x12345678;

// What the user file must hold after the value was set: the input's tree with
// the key made where missing (names compare ignoring case) and the value set.
Roots Expected(const Roots& parsed) {
  Roots expected = Clone(parsed);
  auto& root = expected["HKEY_CURRENT_USER"];
  if (!root) root = std::make_unique<Key>();
  Key* key = root.get();
  std::vector<std::string> parts;
  palvo::regfile::SplitKeyPath(kKeyPath, &parts);
  for (const std::string& part : parts) {
    Key* child = key->Child(part);
    key = child != nullptr ? child : key->AddChild(part);
  }
  const std::vector<std::uint8_t> bytes = {0x78, 0x56, 0x34, 0x12};
  if (Value* value = key->FindValue(kValueName)) {
    value->type = RegType::Dword;
    value->data = bytes;
  } else {
    key->values.Add({std::string(kValueName), RegType::Dword, bytes});
  }
  return expected;
}

// `parsed` is what ParseRegFile made of the input; unused when it failed.
void CheckFileRegistry(const std::string& input, bool parses, const Roots& parsed) {
  if (parses) {
    auto user = parsed.find("HKEY_CURRENT_USER");
    if (user != parsed.end() && HasLinkValue(*user->second)) return;
  }
  palvo::ScratchDirectory scratch("palvo-fuzz-reg");
  const palvo::FileRegistryPaths paths = palvo::FileRegistry::PathsInDirectory(scratch.Path());
  palvo::fuzz::WriteFile(paths.user, input);

  RegStatus status;
  {
    palvo::FileRegistry registry(paths.user, paths.machine);
    RegKey key = palvo::kInvalidRegKey;
    status = registry.CreateKey(palvo::kHkeyCurrentUser, kKeyPath, 0, &key);
    if (!parses) {
      Require(status == RegStatus::Unreadable, "a user file that does not parse is unreadable");
      Require(palvo::fuzz::ReadFile(paths.user) == input,
              "a user file that does not parse is never written over");
      return;
    }
    Require(status == RegStatus::Ok, "a key can be made in a user file that parses",
            "status " + std::to_string(static_cast<int>(status)));
    const std::uint32_t value = kValue;
    status = registry.SetValue(key, kValueName, RegType::Dword, &value, sizeof value);
    Require(status == RegStatus::Ok, "a value can be set in a user file that parses");
    registry.CloseKey(key);
  }

  const std::string written = palvo::fuzz::ReadFile(paths.user);
  Roots reread;
  Require(palvo::regfile::ParseRegFile(written, &reread), "the file registry writes a file that parses",
          palvo::fuzz::Escaped(written));
  const Roots expected = Expected(parsed);
  Require(SameRoots(reread, expected), "the file registry keeps what the file held and adds the value",
          "expected:\n" + Dump(expected) + "written:\n" + Dump(reread));

  palvo::FileRegistry again(paths.user, paths.machine);
  RegKey key = palvo::kInvalidRegKey;
  Require(again.OpenKey(palvo::kHkeyCurrentUser, kKeyPath, 0, &key) == RegStatus::Ok,
          "a second registry on the file opens the key");
  std::uint32_t value = 0;
  std::uint32_t length = sizeof value;
  RegType type = RegType::None;
  Require(again.QueryValue(key, kValueName, &type, &value, &length) == RegStatus::Ok &&
              type == RegType::Dword && length == sizeof value && value == kValue,
          "a second registry on the file reads the value back");
  again.CloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = palvo::fuzz::Bytes(data, size);
  Roots parsed;
  const bool parses = palvo::regfile::ParseRegFile(input, &parsed);
  if (parses) CheckFormatRoundTrip(parsed);
  CheckFileRegistry(input, parses, parsed);
  return 0;
}
