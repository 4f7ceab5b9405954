#include "platform/file_registry.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/ascii.h"
#include "platform/system_paths.h"

namespace palvo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kLinkValueName = "SymbolicLinkValue";
// Windows' limits on key and value name lengths.
constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
// Deeper chains of links are treated as a loop.
constexpr int kMaxLinkHops = 32;

bool EqualsNoCase(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

bool HasControlCharacter(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20) return true;
  return false;
}

// --- UTF-8 and UTF-16LE ---------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xc0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += char(0xe0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  } else {
    out += char(0xf0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3f));
    out += char(0x80 | ((cp >> 6) & 0x3f));
    out += char(0x80 | (cp & 0x3f));
  }
}

// Decodes one code point at `i`, advancing it; nullopt for malformed input
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::uint32_t> NextUtf8(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  std::size_t length;
  std::uint32_t cp;
  std::uint32_t minimum;
  if ((c & 0xe0) == 0xc0) {
    length = 2, cp = c & 0x1f, minimum = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    length = 3, cp = c & 0x0f, minimum = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    length = 4, cp = c & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (d & 0x3f);
  }
  if (cp < minimum || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return std::nullopt;
  i += length;
  return cp;
}

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!NextUtf8(s, i)) return false;
  return true;
}

bool Utf16LeToUtf8(const std::uint8_t* data, std::size_t size, std::string* out) {
  if (size % 2 != 0) return false;
  std::string text;
  for (std::size_t i = 0; i < size; i += 2) {
    std::uint32_t unit = data[i] | (data[i + 1] << 8);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      if (i + 3 >= size) return false;
      const std::uint32_t low = data[i + 2] | (data[i + 3] << 8);
      if (low < 0xdc00 || low > 0xdfff) return false;
      unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
      i += 2;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return false;
    }
    AppendUtf8(text, unit);
  }
  *out = std::move(text);
  return true;
}

// `text` must be valid UTF-8.
std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = *NextUtf8(text, i);
    auto put = [&out](std::uint32_t unit) {
      out.push_back(std::uint8_t(unit));
      out.push_back(std::uint8_t(unit >> 8));
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xd800 + (cp >> 10));
      put(0xdc00 + (cp & 0x3ff));
    } else {
      put(cp);
    }
  }
  return out;
}

// --- The tree -------------------------------------------------------------

struct Value {
  std::string name;
  RegType type = RegType::None;
  std::vector<std::uint8_t> data;
};

struct Key {
  std::string name;
  bool isVolatile = false;
  bool isLink = false;
  std::vector<Value> values;  // in the order they were first set
  std::vector<std::unique_ptr<Key>> children;

  Key* Child(std::string_view childName) const {
    for (const auto& child : children)
      if (EqualsNoCase(child->name, childName)) return child.get();
    return nullptr;
  }
  Key* AddChild(std::string_view childName) {
    children.push_back(std::make_unique<Key>());
    children.back()->name = std::string(childName);
    return children.back().get();
  }
  void RemoveChild(const Key* child) {
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (it->get() == child) {
        children.erase(it);
        return;
      }
    }
  }
  Value* FindValue(std::string_view valueName) {
    for (Value& value : values)
      if (EqualsNoCase(value.name, valueName)) return &value;
    return nullptr;
  }
};

// The content of one file: a tree per hive named in it, in canonical names.
using Roots = std::map<std::string, std::unique_ptr<Key>>;

void MarkLinks(Key& key) {
  const Value* target = key.FindValue(kLinkValueName);
  key.isLink = target != nullptr && target->type == RegType::Link;
  for (auto& child : key.children) MarkLinks(*child);
}

// Moves the volatile keys of `from` into `to` wherever their parent still
// exists; a key the file now holds under the same name wins.
void GraftVolatile(Key& from, Key& to) {
  for (auto& child : from.children) {
    Key* same = to.Child(child->name);
    if (child->isVolatile) {
      if (same == nullptr) to.children.push_back(std::move(child));
    } else if (same != nullptr) {
      GraftVolatile(*child, *same);
    }
  }
}

// --- Reading the export format --------------------------------------------

std::optional<std::string> CanonicalHiveName(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kHives[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"},
      {"HKEY_CLASSES_ROOT", "HKCR"},  {"HKEY_USERS", "HKU"},
      {"HKEY_CURRENT_CONFIG", "HKCC"},
  };
  for (const auto& [full, brief] : kHives)
    if (EqualsNoCase(name, full) || EqualsNoCase(name, brief))
      return std::string(full);
  return std::nullopt;
}

// Splits on backslashes; false when an element is empty or not a valid key
// name.
bool SplitKeyPath(std::string_view path, std::vector<std::string>* out) {
  out->clear();
  if (path.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : end - start);
    if (part.empty() || part.size() > kMaxKeyNameLength ||
        HasControlCharacter(part))
      return false;
    out->emplace_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Reads a quoted string at the start of `s`; `s` is left after the closing
// quote. Only \\ and \" are escapes; any other backslash stands for itself.
bool ParseQuoted(std::string_view& s, std::string* out) {
  if (s.empty() || s.front() != '"') return false;
  std::string text;
  std::size_t i = 1;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') break;
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      text += s[++i];
    } else {
      text += c;
    }
  }
  if (i >= s.size()) return false;
  s.remove_prefix(i + 1);
  *out = std::move(text);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseHexNumber(std::string_view s, std::size_t maxDigits, std::uint32_t* out) {
  if (s.empty() || s.size() > maxDigits) return false;
  std::uint32_t value = 0;
  for (char c : s) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    value = (value << 4) | std::uint32_t(d);
  }
  *out = value;
  return true;
}

bool ParseHexBytes(std::string_view s, std::vector<std::uint8_t>* out) {
  out->clear();
  s = Trim(s);
  if (s.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    std::string_view item = Trim(s.substr(
        start, comma == std::string_view::npos ? std::string_view::npos
                                               : comma - start));
    std::uint32_t byte;
    if (!ParseHexNumber(item, 2, &byte)) return false;
    out->push_back(std::uint8_t(byte));
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// REG_SZ in hex form holds UTF-16LE, normally with a terminator; the
// terminator is not part of the text.
bool StringFromHex(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* out) {
  std::size_t size = bytes.size();
  if (size >= 2 && bytes[size - 2] == 0 && bytes[size - 1] == 0) size -= 2;
  std::string text;
  if (!Utf16LeToUtf8(bytes.data(), size, &text)) return false;
  out->assign(text.begin(), text.end());
  return true;
}

bool ParseData(std::string_view data, Value* value) {
  data = TrimRight(data);
  if (!data.empty() && data.front() == '"') {
    std::string text;
    if (!ParseQuoted(data, &text) || !Trim(data).empty()) return false;
    value->type = RegType::String;
    value->data.assign(text.begin(), text.end());
    return true;
  }
  if (StartsWithNoCase(data, "dword:")) {
    std::uint32_t number;
    if (!ParseHexNumber(data.substr(6), 8, &number)) return false;
    value->type = RegType::Dword;
    value->data = {std::uint8_t(number), std::uint8_t(number >> 8),
                   std::uint8_t(number >> 16), std::uint8_t(number >> 24)};
    return true;
  }
  if (StartsWithNoCase(data, "hex:")) {
    value->type = RegType::Binary;
    return ParseHexBytes(data.substr(4), &value->data);
  }
  if (StartsWithNoCase(data, "hex(")) {
    const std::size_t close = data.find("):");
    std::uint32_t type;
    if (close == std::string_view::npos ||
        !ParseHexNumber(data.substr(4, close - 4), 8, &type))
      return false;
    value->type = static_cast<RegType>(type);
    std::vector<std::uint8_t> bytes;
    if (!ParseHexBytes(data.substr(close + 2), &bytes)) return false;
    if (value->type == RegType::String) return StringFromHex(bytes, &value->data);
    value->data = std::move(bytes);
    return true;
  }
  return false;
}

// The file's bytes as UTF-8 text: UTF-16LE with its byte-order mark, or UTF-8
// with or without one.
bool DecodeFile(const std::string& bytes, std::string* text) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
      static_cast<unsigned char>(bytes[1]) == 0xfe) {
    return Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2,
                         bytes.size() - 2, text);
  }
  std::string_view view = bytes;
  if (view.size() >= 3 && view.substr(0, 3) == "\xef\xbb\xbf") view.remove_prefix(3);
  if (!IsValidUtf8(view)) return false;
  *text = std::string(view);
  return true;
}

Key* HiveRoot(Roots& roots, const std::string& hive) {
  auto& root = roots[hive];
  if (!root) root = std::make_unique<Key>();
  return root.get();
}

// Parses the export format into `roots`. Deletions ("[-key]", "name"=-) are
// applied as an import would. False for anything malformed.
bool ParseRegFile(const std::string& bytes, Roots* roots) {
  std::string text;
  if (!DecodeFile(bytes, &text)) return false;

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }

  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  // An empty file is an empty hive.
  if (i == lines.size()) return true;
  if (Trim(lines[i]) != kHeader) return false;
  ++i;

  Key* current = nullptr;
  bool skipping = false;  // inside a "[-key]" section
  for (; i < lines.size(); ++i) {
    std::string_view line = TrimLeft(lines[i]);
    if (Trim(line).empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      line = TrimRight(line);
      if (line.size() < 2 || line.back() != ']') return false;
      std::string_view path = line.substr(1, line.size() - 2);
      const bool remove = !path.empty() && path.front() == '-';
      if (remove) path.remove_prefix(1);
      const std::size_t slash = path.find('\\');
      std::optional<std::string> hive = CanonicalHiveName(path.substr(0, slash));
      std::vector<std::string> parts;
      if (!hive || (slash != std::string_view::npos &&
                    !(SplitKeyPath(path.substr(slash + 1), &parts) && !parts.empty())))
        return false;
      Key* key = HiveRoot(*roots, *hive);
      if (remove) {
        Key* parent = nullptr;
        for (const std::string& part : parts) {
          parent = key;
          key = key ? key->Child(part) : nullptr;
        }
        if (key != nullptr) {
          if (parent != nullptr) {
            parent->RemoveChild(key);
          } else {
            key->values.clear();
            key->children.clear();
          }
        }
        current = nullptr;
        skipping = true;
        continue;
      }
      for (const std::string& part : parts) {
        Key* child = key->Child(part);
        key = child != nullptr ? child : key->AddChild(part);
      }
      current = key;
      skipping = false;
      continue;
    }

    // A value line: "name"=data or @=data.
    Value value;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (!ParseQuoted(line, &value.name)) {
      return false;
    }
    line = TrimLeft(line);
    if (line.empty() || line.front() != '=') return false;
    line = TrimLeft(line.substr(1));
    if (current == nullptr && !skipping) return false;

    // Hex data may continue over lines ending in a backslash.
    std::string data(TrimRight(line));
    if (StartsWithNoCase(data, "hex")) {
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        if (++i >= lines.size()) return false;
        data += Trim(lines[i]);
      }
    }
    if (skipping) continue;
    if (Trim(data) == "-") {
      for (auto it = current->values.begin(); it != current->values.end(); ++it) {
        if (EqualsNoCase(it->name, value.name)) {
          current->values.erase(it);
          break;
        }
      }
      continue;
    }
    if (!ParseData(data, &value)) return false;
    if (Value* existing = current->FindValue(value.name)) {
      existing->type = value.type;
      existing->data = std::move(value.data);
    } else {
      current->values.push_back(std::move(value));
    }
  }
  for (auto& [hive, root] : *roots) MarkLinks(*root);
  return true;
}

// --- Writing the export format --------------------------------------------

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

void AppendHex(std::string& out, std::string line,
               const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 15];
    if (i + 1 < bytes.size()) {
      line += ',';
      // Wrapped as Windows' export tool does, within 80 columns.
      if (line.size() > 76) {
        out += line + "\\\r\n";
        line = "  ";
      }
    }
  }
  out += line + "\r\n";
}

bool IsPlainText(const std::vector<std::uint8_t>& data) {
  for (std::uint8_t c : data)
    if (c == 0 || c == '\r' || c == '\n') return false;
  return true;
}

void AppendValue(std::string& out, const Value& value) {
  std::string line = value.name.empty() ? "@=" : Quote(value.name) + "=";
  const auto type = static_cast<std::uint32_t>(value.type);
  if (value.type == RegType::String) {
    const std::string text(value.data.begin(), value.data.end());
    if (IsPlainText(value.data)) {
      out += line + Quote(text) + "\r\n";
      return;
    }
    // Text that a quoted string cannot carry goes out as Windows stores it:
    // UTF-16LE with a terminator, which reading removes again.
    std::vector<std::uint8_t> wide = Utf8ToUtf16Le(text);
    wide.push_back(0);
    wide.push_back(0);
    AppendHex(out, line + "hex(1):", wide);
    return;
  }
  if (value.type == RegType::Dword && value.data.size() == 4) {
    char number[16];
    const std::uint32_t v = value.data[0] | (value.data[1] << 8) |
                            (value.data[2] << 16) | (std::uint32_t(value.data[3]) << 24);
    std::snprintf(number, sizeof number, "%08x", v);
    out += line + "dword:" + number + "\r\n";
    return;
  }
  if (value.type == RegType::Binary) {
    AppendHex(out, line + "hex:", value.data);
    return;
  }
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
  AppendHex(out, line + prefix, value.data);
}

void AppendKey(std::string& out, const std::string& path, const Key& key,
               bool isRoot) {
  if (key.isVolatile) return;
  // A hive root gets a section only when it holds values; every other key
  // gets one so that empty keys survive.
  if (!isRoot || !key.values.empty()) {
    out += "[" + path + "]\r\n";
    for (const Value& value : key.values) AppendValue(out, value);
    out += "\r\n";
  }
  for (const auto& child : key.children)
    AppendKey(out, path + "\\" + child->name, *child, false);
}

std::string FormatRegFile(const std::string& ownHive, const Key& own,
                          const Roots& others) {
  std::string out = std::string(kHeader) + "\r\n\r\n";
  AppendKey(out, ownHive, own, true);
  for (const auto& [hive, root] : others) AppendKey(out, hive, *root, true);
  return out;
}

}  // namespace

// --- The registry ---------------------------------------------------------

struct FileRegistry::State {
  enum class Hive { User, Machine, Users };

  struct HiveFile {
    fs::path path;
    std::string hiveName;  // canonical name used in the file's sections
    bool creatable = false;
    enum class Status { Absent, Loaded, Unreadable } status = Status::Absent;
    bool checked = false;
    std::string bytes;  // the file as last read or written
    std::unique_ptr<Key> root = std::make_unique<Key>();
    Roots others;  // sections of other hives, kept as read
  };

  struct Handle {
    Hive hive;
    std::vector<std::string> path;  // resolved, from the hive's root
  };

  // Where a walk stands: a hive, the path to a key, the key itself.
  struct Cursor {
    Hive hive;
    std::vector<std::string> path;
    Key* key;
  };

  std::mutex mutex;
  HiveFile user;
  HiveFile machine;
  SecurityId userSid;
  std::string userSidText;
  std::map<RegKey, Handle> handles;
  RegKey nextHandle = 0x1000;
  std::mt19937_64 random{std::random_device{}()};

  HiveFile& FileOf(Hive hive) { return hive == Hive::Machine ? machine : user; }

  // Reads the file again when its content differs from what this object last
  // read or wrote. Content, not time stamps: two writes within one tick of the
  // file system's clock must not hide each other.
  void Refresh(HiveFile& file) {
    std::error_code ec;
    const fs::file_status status = fs::status(file.path, ec);
    if (status.type() == fs::file_type::none) {
      // The system could not tell whether the file exists.
      file.status = HiveFile::Status::Unreadable;
      file.checked = false;
      return;
    }
    if (!fs::exists(status)) {
      if (file.checked && file.status == HiveFile::Status::Absent) return;
      auto fresh = std::make_unique<Key>();
      GraftVolatile(*file.root, *fresh);
      file.root = std::move(fresh);
      file.others.clear();
      file.status = HiveFile::Status::Absent;
      file.checked = true;
      file.bytes.clear();
      return;
    }

    std::string bytes;
    bool ok = fs::is_regular_file(status);
    if (ok) {
      std::ifstream in(file.path, std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      ok = in.is_open() && !in.bad();
      bytes = content.str();
    }
    if (!ok) {
      file.status = HiveFile::Status::Unreadable;
      file.checked = false;
      return;
    }
    if (file.checked && file.status != HiveFile::Status::Absent &&
        bytes == file.bytes)
      return;
    file.checked = true;
    file.bytes = std::move(bytes);

    Roots roots;
    if (!ParseRegFile(file.bytes, &roots)) {
      // The old tree stays so that volatile keys outlive a bad file.
      file.status = HiveFile::Status::Unreadable;
      return;
    }
    std::unique_ptr<Key> fresh = std::move(roots[file.hiveName]);
    roots.erase(file.hiveName);
    if (!fresh) fresh = std::make_unique<Key>();
    GraftVolatile(*file.root, *fresh);
    file.root = std::move(fresh);
    file.others = std::move(roots);
    file.status = HiveFile::Status::Loaded;
  }

  void RefreshAll() {
    Refresh(user);
    Refresh(machine);
  }

  // Rewrites the file from the tree: a temporary file beside it, then a
  // rename over it.
  RegStatus Save(HiveFile& file) {
    if (file.status == HiveFile::Status::Unreadable) return RegStatus::Unreadable;
    if (file.status == HiveFile::Status::Absent && !file.creatable)
      return RegStatus::WriteFailed;
    const std::string text = FormatRegFile(file.hiveName, *file.root, file.others);

    std::error_code ec;
    fs::path target = file.path;
    if (fs::is_symlink(target, ec)) {
      target = fs::canonical(target, ec);
      if (ec) return RegStatus::WriteFailed;
    }
    const fs::path dir = target.parent_path();
    if (file.creatable && !dir.empty()) fs::create_directories(dir, ec);

    fs::path temp = target;
    temp += ".tmp" + std::to_string(random() % 100000000);
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(text.data(), std::streamsize(text.size()));
      out.close();
      if (!out) {
        fs::remove(temp, ec);
        return RegStatus::WriteFailed;
      }
    }
    const fs::file_status old = fs::status(target, ec);
    if (fs::exists(old)) fs::permissions(temp, old.permissions(), ec);
    fs::rename(temp, target, ec);
    if (ec) {
      fs::remove(temp, ec);
      return RegStatus::WriteFailed;
    }
    file.status = HiveFile::Status::Loaded;
    file.checked = true;
    file.bytes = text;
    return RegStatus::Ok;
  }

  // The key a handle names, without following links; NotFound when it has
  // gone (removed from the file by someone else).
  RegStatus Locate(RegKey handle, Cursor* out) {
    Handle h;
    if (handle == kHkeyCurrentUser) {
      h = {Hive::User, {}};
    } else if (handle == kHkeyLocalMachine) {
      h = {Hive::Machine, {}};
    } else if (handle == kHkeyUsers) {
      h = {Hive::Users, {}};
    } else {
      auto it = handles.find(handle);
      if (it == handles.end()) return RegStatus::InvalidArg;
      h = it->second;
    }
    if (h.hive == Hive::Users) {
      *out = {Hive::Users, {}, nullptr};
      return RegStatus::Ok;
    }
    HiveFile& file = FileOf(h.hive);
    if (file.status == HiveFile::Status::Unreadable) return RegStatus::Unreadable;
    Key* key = file.root.get();
    for (const std::string& part : h.path) {
      key = key->Child(part);
      if (key == nullptr) return RegStatus::NotFound;
    }
    *out = {h.hive, std::move(h.path), key};
    return RegStatus::Ok;
  }

  // Where a link points: its "SymbolicLinkValue" as a native path of one of
  // the hives served here.
  RegStatus LinkTarget(Key& link, Hive* hive, std::vector<std::string>* path) {
    const Value* value = link.FindValue(kLinkValueName);
    std::string text;
    if (value == nullptr || value->type != RegType::Link ||
        !Utf16LeToUtf8(value->data.data(), value->data.size(), &text))
      return RegStatus::NotFound;
    std::vector<std::string> parts;
    if (!StartsWithNoCase(text, "\\Registry\\") ||
        !SplitKeyPath(std::string_view(text).substr(10), &parts) || parts.empty())
      return RegStatus::NotFound;
    std::size_t skip;
    if (EqualsNoCase(parts[0], "MACHINE")) {
      *hive = Hive::Machine;
      skip = 1;
    } else if (EqualsNoCase(parts[0], "USER")) {
      if (parts.size() == 1) {
        *hive = Hive::Users;
        path->clear();
        return RegStatus::Ok;
      }
      if (userSidText.empty() || !EqualsNoCase(parts[1], userSidText))
        return RegStatus::NotFound;
      *hive = Hive::User;
      skip = 2;
    } else {
      return RegStatus::NotFound;
    }
    path->assign(parts.begin() + std::ptrdiff_t(skip), parts.end());
    return RegStatus::Ok;
  }

  // Moves `cursor` to the root of `hive`.
  RegStatus Enter(Hive hive, Cursor* cursor) {
    if (hive == Hive::Users) {
      *cursor = {Hive::Users, {}, nullptr};
      return RegStatus::Ok;
    }
    HiveFile& file = FileOf(hive);
    if (file.status == HiveFile::Status::Unreadable) return RegStatus::Unreadable;
    *cursor = {hive, {}, file.root.get()};
    return RegStatus::Ok;
  }

  struct Creation {
    Hive hive = Hive::User;
    Key* parent = nullptr;  // where the topmost new key was added
    Key* key = nullptr;
  };

  // Walks `parts` from `cursor`, following links, creating missing keys when
  // `create` is set. On success `cursor` is the final key.
  RegStatus Walk(Cursor& cursor, std::vector<std::string> parts, bool create,
                 std::uint32_t options, Creation* creation) {
    const bool openLink = (options & kRegOptionOpenLink) != 0;
    const bool createLink = (options & kRegOptionCreateLink) != 0;
    int hops = 0;
    std::size_t i = 0;
    while (i < parts.size()) {
      const std::string& part = parts[i];
      const bool last = i + 1 == parts.size();
      if (cursor.hive == Hive::Users) {
        // HKEY_USERS holds the current user's hive and nothing else here.
        if (userSidText.empty() || !EqualsNoCase(part, userSidText))
          return RegStatus::NotFound;
        if (last && createLink) return RegStatus::AlreadyExists;
        RegStatus status = Enter(Hive::User, &cursor);
        if (status != RegStatus::Ok) return status;
        ++i;
        continue;
      }
      Key* child = cursor.key->Child(part);
      if (child != nullptr) {
        if (last && createLink) return RegStatus::AlreadyExists;
        if (child->isLink && !(last && openLink)) {
          if (++hops > kMaxLinkHops) return RegStatus::NotFound;
          Hive hive;
          std::vector<std::string> target;
          RegStatus status = LinkTarget(*child, &hive, &target);
          if (status == RegStatus::Ok) status = Enter(hive, &cursor);
          if (status != RegStatus::Ok) return status;
          target.insert(target.end(), parts.begin() + std::ptrdiff_t(i) + 1, parts.end());
          parts = std::move(target);
          i = 0;
          continue;
        }
        cursor.key = child;
        cursor.path.push_back(child->name);
        ++i;
        continue;
      }
      if (!create) return RegStatus::NotFound;
      HiveFile& file = FileOf(cursor.hive);
      // The machine file is never created, so while it is absent nothing can
      // be made under its hive.
      if (file.status == HiveFile::Status::Absent && !file.creatable)
        return RegStatus::NotFound;
      Key* parent = cursor.key;
      Key* made = parent->AddChild(part);
      made->isVolatile = (options & kRegOptionVolatile) != 0 || parent->isVolatile;
      made->isLink = last && createLink;
      if (creation->key == nullptr) *creation = {cursor.hive, parent, made};
      cursor.key = made;
      cursor.path.push_back(made->name);
      ++i;
    }
    return RegStatus::Ok;
  }

  RegKey NewHandle(Cursor cursor) {
    RegKey handle = nextHandle;
    nextHandle += 4;
    handles[handle] = {cursor.hive, std::move(cursor.path)};
    return handle;
  }

  RegStatus Open(RegKey parent, std::string_view path, std::uint32_t options,
                 bool create, RegKey* out, bool* created) {
    if (out == nullptr) return RegStatus::InvalidArg;
    *out = kInvalidRegKey;
    const std::uint32_t allowed =
        create ? (kRegOptionVolatile | kRegOptionCreateLink | kRegOptionOpenLink)
               : kRegOptionOpenLink;
    if ((options & ~allowed) != 0) return RegStatus::InvalidArg;
    if ((options & kRegOptionCreateLink) && (options & kRegOptionOpenLink))
      return RegStatus::InvalidArg;
    // A trailing backslash is tolerated, as Windows does.
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    std::vector<std::string> parts;
    if (!SplitKeyPath(path, &parts)) return RegStatus::InvalidArg;
    if ((options & kRegOptionCreateLink) && parts.empty()) return RegStatus::InvalidArg;

    std::lock_guard<std::mutex> lock(mutex);
    RefreshAll();
    Cursor cursor;
    RegStatus status = Locate(parent, &cursor);
    if (status != RegStatus::Ok) return status;
    Creation creation;
    status = Walk(cursor, std::move(parts), create, options, &creation);
    if (status == RegStatus::Ok && creation.key != nullptr && !creation.key->isVolatile)
      status = Save(FileOf(creation.hive));
    if (status != RegStatus::Ok) {
      if (creation.key != nullptr) creation.parent->RemoveChild(creation.key);
      return status;
    }
    if (created != nullptr) *created = creation.key != nullptr;
    *out = NewHandle(std::move(cursor));
    return RegStatus::Ok;
  }
};

FileRegistry::FileRegistry(fs::path userFile, fs::path machineFile)
    : FileRegistry(std::move(userFile), std::move(machineFile), [] {
        SecurityId sid;
        CurrentUserSecurityId(&sid);
        return sid;
      }()) {}

FileRegistry::FileRegistry(fs::path userFile, fs::path machineFile,
                           SecurityId currentUser)
    : state(std::make_unique<State>()) {
  state->user.path = std::move(userFile);
  state->user.hiveName = "HKEY_CURRENT_USER";
  state->user.creatable = true;
  state->machine.path = std::move(machineFile);
  state->machine.hiveName = "HKEY_LOCAL_MACHINE";
  state->machine.creatable = false;
  state->userSidText = FormatSecurityId(currentUser);
  state->userSid = std::move(currentUser);
}

FileRegistry::~FileRegistry() = default;

FileRegistryPaths FileRegistry::DefaultPaths() {
  FileRegistryPaths paths;
  const fs::path user = UserConfigDirectory();
  const fs::path machine = MachineConfigDirectory();
  if (!user.empty()) paths.user = user / "user.reg";
  if (!machine.empty()) paths.machine = machine / "machine.reg";
  return paths;
}

FileRegistryPaths FileRegistry::PathsInDirectory(const fs::path& dir) {
  return {dir / "user.reg", dir / "machine.reg"};
}

RegStatus FileRegistry::CreateKey(RegKey parent, std::string_view path,
                                  std::uint32_t options, RegKey* out,
                                  bool* created) {
  return state->Open(parent, path, options, true, out, created);
}

RegStatus FileRegistry::OpenKey(RegKey parent, std::string_view path,
                                std::uint32_t options, RegKey* out) {
  return state->Open(parent, path, options, false, out, nullptr);
}

RegStatus FileRegistry::CloseKey(RegKey key) {
  if (key == kHkeyCurrentUser || key == kHkeyLocalMachine || key == kHkeyUsers)
    return RegStatus::Ok;
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->handles.erase(key) == 1 ? RegStatus::Ok : RegStatus::InvalidArg;
}

RegStatus FileRegistry::QueryValue(RegKey key, std::string_view name,
                                   RegType* type, void* data,
                                   std::uint32_t* size) {
  if (data != nullptr && size == nullptr) return RegStatus::InvalidArg;
  std::lock_guard<std::mutex> lock(state->mutex);
  state->RefreshAll();
  State::Cursor cursor;
  RegStatus status = state->Locate(key, &cursor);
  if (status != RegStatus::Ok) return status;
  if (cursor.key == nullptr) return RegStatus::NotFound;  // HKEY_USERS itself
  const Value* value = cursor.key->FindValue(name);
  if (value == nullptr) return RegStatus::NotFound;
  const auto stored = static_cast<std::uint32_t>(value->data.size());
  if (type != nullptr) *type = value->type;
  if (data != nullptr && *size < stored) {
    *size = stored;
    return RegStatus::MoreData;
  }
  if (data != nullptr && stored > 0) std::memcpy(data, value->data.data(), stored);
  if (size != nullptr) *size = stored;
  return RegStatus::Ok;
}

RegStatus FileRegistry::SetValue(RegKey key, std::string_view name,
                                 RegType type, const void* data,
                                 std::uint32_t size) {
  if ((data == nullptr && size > 0) || name.size() > kMaxValueNameLength ||
      HasControlCharacter(name))
    return RegStatus::InvalidArg;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::vector<std::uint8_t> content(bytes, bytes + (data != nullptr ? size : 0));
  if (type == RegType::String &&
      !IsValidUtf8(std::string_view(reinterpret_cast<const char*>(content.data()),
                                    content.size())))
    return RegStatus::InvalidArg;

  std::lock_guard<std::mutex> lock(state->mutex);
  state->RefreshAll();
  State::Cursor cursor;
  RegStatus status = state->Locate(key, &cursor);
  if (status != RegStatus::Ok) return status;
  if (cursor.key == nullptr) return RegStatus::InvalidArg;  // HKEY_USERS itself
  State::HiveFile& file = state->FileOf(cursor.hive);
  if (file.status == State::HiveFile::Status::Absent && !file.creatable)
    return RegStatus::WriteFailed;

  Key& target = *cursor.key;
  Value* existing = target.FindValue(name);
  if (existing != nullptr && existing->type == type && existing->data == content)
    return RegStatus::Ok;
  std::optional<Value> previous;
  if (existing != nullptr) {
    previous = *existing;
    existing->type = type;
    existing->data = std::move(content);
  } else {
    target.values.push_back({std::string(name), type, std::move(content)});
  }
  if (target.isVolatile) return RegStatus::Ok;
  status = state->Save(file);
  if (status != RegStatus::Ok) {
    // Keep memory as the file is.
    if (previous) {
      *target.FindValue(name) = std::move(*previous);
    } else {
      target.values.pop_back();
    }
  }
  return status;
}

bool FileRegistry::CurrentUserSid(SecurityId* out) {
  if (out == nullptr || !state->userSid.valid) return false;
  *out = state->userSid;
  return true;
}

}  // namespace palvo
