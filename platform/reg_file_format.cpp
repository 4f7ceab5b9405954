#include "platform/reg_file_format.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "platform/ascii.h"
#include "platform/reg_text_codec.h"

namespace palvo::regfile {

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// --- Reading ---------------------------------------------------------------

std::optional<std::string> CanonicalHiveName(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kHives[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"},
      {"HKEY_CLASSES_ROOT", "HKCR"},  {"HKEY_USERS", "HKU"},
      {"HKEY_CURRENT_CONFIG", "HKCC"},
  };
  for (const auto& [full, brief] : kHives)
    if (EqualsIgnoringAsciiCase(name, full) || EqualsIgnoringAsciiCase(name, brief))
      return std::string(full);
  return std::nullopt;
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
  if (StartsWithIgnoringAsciiCase(data, "dword:")) {
    std::uint32_t number;
    if (!ParseHexNumber(data.substr(6), 8, &number)) return false;
    value->type = RegType::Dword;
    value->data = {std::uint8_t(number), std::uint8_t(number >> 8),
                   std::uint8_t(number >> 16), std::uint8_t(number >> 24)};
    return true;
  }
  if (StartsWithIgnoringAsciiCase(data, "hex:")) {
    value->type = RegType::Binary;
    return ParseHexBytes(data.substr(4), &value->data);
  }
  if (StartsWithIgnoringAsciiCase(data, "hex(")) {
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

Key* HiveRoot(Roots& roots, const std::string& hive) {
  auto& root = roots[hive];
  if (!root) root = std::make_unique<Key>();
  return root.get();
}

}  // namespace

bool ParseRegFile(std::string_view bytes, Roots* roots) {
  std::string text;
  if (!DecodeRegFileText(bytes, &text)) return false;
  const std::vector<std::string_view> lines = SplitLines(text);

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
    if (StartsWithIgnoringAsciiCase(data, "hex")) {
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        if (++i >= lines.size()) return false;
        data += Trim(lines[i]);
      }
    }
    if (skipping) continue;
    if (Trim(data) == "-") {
      for (auto it = current->values.begin(); it != current->values.end(); ++it) {
        if (EqualsIgnoringAsciiCase(it->name, value.name)) {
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
  return true;
}

namespace {

// --- Writing ---------------------------------------------------------------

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

}  // namespace

std::string FormatRegFile(const std::string& ownHive, const Key& own, const Roots& others) {
  std::string out = std::string(kHeader) + "\r\n\r\n";
  AppendKey(out, ownHive, own, true);
  for (const auto& [hive, root] : others) AppendKey(out, hive, *root, true);
  return out;
}

}  // namespace palvo::regfile
