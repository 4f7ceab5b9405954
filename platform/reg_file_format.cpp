/*
 * Turns registry export text into a tree of keys and values and back. Reading decodes the bytes,
 * splits them into lines and walks these once: a section line selects or removes a key, and the
 * value lines after it apply to that key until the next section. Changes go straight into the
 * caller's roots, so a fault leaves those made before it in place. Writing collects the sections
 * of the own hive and then of the others in one UTF-8 string, which is encoded as a whole at the
 * end.
 */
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
  // Both spellings give the full name, so sections for HKLM and HKEY_LOCAL_MACHINE end up in the
  // same root.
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
  // On failure neither s nor out has changed; both are set only once the closing quote is found.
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
  // No closing quote was met. This includes text such as "abc\" where the last quote is escaped
  // and so belongs to the string.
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
    // Callers allow at most 8 digits, which just fill the 32 bits, so the shift loses nothing. The
    // digits 1f give 1 * 16 + 15 = 31.
    value = (value << 4) | std::uint32_t(d);
  }
  *out = value;
  return true;
}

bool ParseHexBytes(std::string_view s, std::vector<std::uint8_t>* out) {
  out->clear();
  s = Trim(s);
  // An empty list is valid data of no bytes. An empty item is not: "01,,02" and "01," both fail in
  // ParseHexNumber.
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
  // The bytes 41 00 00 00 give "A". Only one terminator is taken off, so NULs before it stay in
  // the text, and an odd size stays odd and fails the conversion below.
  if (size >= 2 && bytes[size - 2] == 0 && bytes[size - 1] == 0) size -= 2;
  std::string text;
  if (!Utf16LeToUtf8(bytes.data(), size, &text)) return false;
  out->assign(text.begin(), text.end());
  return true;
}

// Reads the data of a value line; the fault in words when it cannot.
std::string ParseData(std::string_view data, Value* value) {
  data = TrimRight(data);
  if (!data.empty() && data.front() == '"') {
    std::string text;
    if (!ParseQuoted(data, &text)) return "string is not closed";
    // ParseQuoted has moved data past the closing quote, so what is left here can only be blanks.
    if (!Trim(data).empty()) return "text follows the closing quote";
    value->type = RegType::String;
    value->data.assign(text.begin(), text.end());
    return {};
  }
  if (StartsWithIgnoringAsciiCase(data, "dword:")) {
    std::uint32_t number;
    // Nothing is trimmed after the colon, so a blank there counts as a bad digit.
    if (!ParseHexNumber(data.substr(6), 8, &number)) return "dword is not 1 to 8 hex digits";
    value->type = RegType::Dword;
    // Stored with the lowest byte first: dword:00000102 becomes 02 01 00 00. AppendValue puts the
    // number together in the same order.
    value->data = {std::uint8_t(number), std::uint8_t(number >> 8),
                   std::uint8_t(number >> 16), std::uint8_t(number >> 24)};
    return {};
  }
  const char* const kBadHex = "hex data is not a list of bytes in hex";
  if (StartsWithIgnoringAsciiCase(data, "hex:")) {
    value->type = RegType::Binary;
    return ParseHexBytes(data.substr(4), &value->data) ? "" : kBadHex;
  }
  if (StartsWithIgnoringAsciiCase(data, "hex(")) {
    // The search cannot hit before index 4, right after "hex(", so the length close - 4 is never
    // negative; "hex():" gives an empty number, which fails.
    const std::size_t close = data.find("):");
    std::uint32_t type;
    if (close == std::string_view::npos ||
        !ParseHexNumber(data.substr(4, close - 4), 8, &type))
      return "hex(type) does not give a type of 1 to 8 hex digits";
    value->type = static_cast<RegType>(type);
    std::vector<std::uint8_t> bytes;
    if (!ParseHexBytes(data.substr(close + 2), &bytes)) return kBadHex;
    // The tree holds strings as UTF-8 without a terminator, the same form the quoted branch
    // stores, so only this type is converted. Other types keep their bytes as listed.
    if (value->type == RegType::String)
      return StringFromHex(bytes, &value->data) ? "" : "hex(1) text is not UTF-16LE";
    value->data = std::move(bytes);
    return {};
  }
  return "data is none of \"text\", dword:, hex: and hex(type):";
}

Key* HiveRoot(Roots& roots, const std::string& hive) {
  // The root is created at the first mention of the hive, even when the section only removes a
  // key.
  auto& root = roots[hive];
  if (!root) root = std::make_unique<Key>();
  return root.get();
}

// The first line (from 1) of `bytes` that is not UTF-8; 0 when every line is.
std::size_t FirstLineNotUtf8(std::string_view bytes) {
  std::size_t line = 1;
  while (!bytes.empty()) {
    // Cutting the raw bytes at line feeds is sound because no multi-byte UTF-8 sequence contains
    // that byte value.
    const std::size_t newline = bytes.find('\n');
    if (!IsValidUtf8(bytes.substr(0, newline))) return line;
    if (newline == std::string_view::npos) break;
    bytes.remove_prefix(newline + 1);
    ++line;
  }
  return 0;
}

}  // namespace

bool ParseRegFile(std::string_view bytes, Roots* roots, ParseError* error) {
  // Records the first fault; line numbers count from 1.
  auto fail = [error](std::size_t line, std::string reason) {
    if (error != nullptr) *error = {line, std::move(reason)};
    return false;
  };
  std::string text;
  if (!DecodeRegFileText(bytes, &text)) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
        static_cast<unsigned char>(bytes[1]) == 0xfe)
      return fail(0, "text after the UTF-16LE byte-order mark is not UTF-16LE");
    return fail(FirstLineNotUtf8(bytes), "text is neither UTF-8 nor UTF-16LE");
  }
  const std::vector<std::string_view> lines = SplitLines(text);

  std::size_t i = 0;
  while (i < lines.size() && Trim(lines[i]).empty()) ++i;
  // An empty file is an empty hive.
  if (i == lines.size()) return true;
  // Blanks around the header are ignored, but its case has to match, and a comment line before it
  // is a fault.
  if (Trim(lines[i]) != kHeader)
    return fail(i + 1, "the file does not start with \"" + std::string(kHeader) + "\"");
  ++i;

  // The key that value lines apply to. It is null before the first section and inside a deletion
  // section; skipping tells the two apart.
  Key* current = nullptr;
  bool skipping = false;  // inside a "[-key]" section
  std::vector<std::string> parts;
  for (; i < lines.size(); ++i) {
    const std::size_t lineNumber = i + 1;
    std::string_view line = TrimLeft(lines[i]);
    if (Trim(line).empty() || line.front() == ';') continue;

    if (line.front() == '[') {
      line = TrimRight(line);
      if (line.size() < 2 || line.back() != ']')
        return fail(lineNumber, "section does not end in ']'");
      std::string_view path = line.substr(1, line.size() - 2);
      const bool remove = !path.empty() && path.front() == '-';
      if (remove) path.remove_prefix(1);
      // Without a backslash npos makes the whole path the hive name, parts stays empty and the
      // section means the hive's root.
      const std::size_t slash = path.find('\\');
      std::optional<std::string> hive = CanonicalHiveName(path.substr(0, slash));
      if (!hive) return fail(lineNumber, "section names no known hive");
      parts.clear();
      if (slash != std::string_view::npos) {
        std::string problem;
        if (!SplitKeyPath(path.substr(slash + 1), &parts, &problem))
          return fail(lineNumber, problem);
        // With no parts the code below would address the hive's root, and a deletion would empty
        // the whole hive.
        if (parts.empty()) return fail(lineNumber, "key name is empty");
      }
      if (parts.size() > kMaxKeyDepth) return fail(lineNumber, KeyDepthProblem());
      Key* key = HiveRoot(*roots, *hive);
      if (remove) {
        // parent follows one level behind key: for HKCU\A\B the walk ends with parent at A and key
        // at B. Once a part is missing key stays null, so deleting a key that does not exist does
        // nothing.
        Key* parent = nullptr;
        for (const std::string& part : parts) {
          parent = key;
          key = key ? key->Child(part) : nullptr;
        }
        if (key != nullptr) {
          if (parent != nullptr) {
            parent->RemoveChild(key);
          } else {
            // The section names the hive itself. Its root has no parent to be removed from, so it
            // is emptied and stays in the roots.
            key->values.Clear();
            key->children.Clear();
          }
        }
        current = nullptr;
        skipping = true;
        continue;
      }
      for (const std::string& part : parts) {
        // Keys that exist are reused, so repeated sections for one key add to it.
        Key* child = key->Child(part);
        key = child != nullptr ? child : key->AddChild(part);
      }
      current = key;
      skipping = false;
      continue;
    }

    // A value line: "name"=data or @=data.
    Value value;
    // The name stays empty, which marks the default value.
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else if (!ParseQuoted(line, &value.name)) {
      return fail(lineNumber, "line is neither a section nor \"name\"=data");
    }
    line = TrimLeft(line);
    if (line.empty() || line.front() != '=')
      return fail(lineNumber, "value name is not followed by '='");
    line = TrimLeft(line.substr(1));
    if (current == nullptr && !skipping) return fail(lineNumber, "value comes before any section");

    // Hex data may continue over lines ending in a backslash.
    std::string data(TrimRight(line));
    if (StartsWithIgnoringAsciiCase(data, "hex")) {
      // The lines "hex:01,\" and "  02" become "hex:01,02". Blanks are trimmed from both ends of
      // each added line, since one after the backslash would hide it. lineNumber stays at the
      // first line, so faults in the joined data are reported there.
      while (!data.empty() && data.back() == '\\') {
        data.pop_back();
        if (++i >= lines.size()) return fail(lineNumber, "hex data continues past the end of the file");
        data += Trim(lines[i]);
      }
    }
    // Skipped only now that the continuation lines are consumed; otherwise the loop would take
    // them for value lines and fail. The data itself is not checked.
    if (skipping) continue;
    if (Trim(data) == "-") {
      current->values.Remove(value.name);
      continue;
    }
    std::string problem = ParseData(data, &value);
    if (!problem.empty()) return fail(lineNumber, problem);
    // The last line for a name wins. The existing entry keeps its place and the spelling of its
    // name, and only type and data change.
    if (Value* existing = current->FindValue(value.name)) {
      existing->type = value.type;
      existing->data = std::move(value.data);
    } else {
      current->values.Add(std::move(value));
    }
  }
  return true;
}

namespace {

// --- Writing ---------------------------------------------------------------

std::string Quote(std::string_view text) {
  // Escapes just the two characters that ParseQuoted unescapes, so any text without line ends
  // reads back unchanged: C:\new goes out as "C:\\new".
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The prefix comes in as line and counts towards the width. With no bytes it goes out alone, as in
// "hex:", which reads back as empty data.
void AppendHex(std::string& out, std::string line,
               const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    line += kDigits[bytes[i] >> 4];
    line += kDigits[bytes[i] & 15];
    // Comma and wrap come only between bytes, so the last line never ends in a continuation
    // backslash.
    if (i + 1 < bytes.size()) {
      line += ',';
      // Wrapped as Windows' export tool does, within 80 columns.
      if (line.size() > 76) {
        out += line + "\\\r\n";
        // Two blanks and 25 bytes of three columns make 77, so a full continuation line holds 25
        // bytes and is 78 columns wide with its backslash.
        line = "  ";
      }
    }
  }
  out += line + "\r\n";
}

bool IsPlainText(const std::vector<std::uint8_t>& data) {
  // Reading splits lines before it looks at quotes, so a line feed inside a quoted string would
  // cut the value in two.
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
  // Data of this type with another length does not fit dword: and falls through to the hex(type)
  // form, which keeps its bytes.
  if (value.type == RegType::Dword && value.data.size() == 4) {
    char number[16];
    // The bytes are promoted to int for the shifts; the top one is widened to unsigned first
    // because 0x80 and above, shifted by 24, would not fit an int.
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
  // The longest prefix is 14 characters, with 8 digits for the type, plus the terminator.
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, "hex(%x):", type);
  AppendHex(out, line + prefix, value.data);
}

// The section of one key: its path, its values, a blank line.
void AppendSection(std::string& out, const std::string& path, const Key& key) {
  out += '[';
  out += path;
  out += "]\r\n";
  for (const Value& value : key.values) AppendValue(out, value);
  out += "\r\n";
}

// The sections of `root`, named `hive`, and of every key below it that is
// not volatile, parent first. A hive root gets a section only when it holds
// values; every other key gets one so that empty keys survive. The walk
// keeps its own stack: trees of any depth must not exhaust the thread's.
void AppendTree(std::string& out, const std::string& hive, const Key& root) {
  if (root.isVolatile) return;
  if (!root.values.empty()) AppendSection(out, hive, root);
  struct Level {
    const Key* key;
    NamedList<Key>::const_iterator next;  // the next child to write
    std::size_t pathLength;               // of the key's own path
  };
  std::string path = hive;
  std::vector<Level> stack{{&root, root.children.begin(), path.size()}};
  while (!stack.empty()) {
    // This reference points into the stack, and the push at the end may move the stack's storage,
    // so level must not be used after it.
    Level& level = stack.back();
    if (level.next == level.key->children.end()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the child's own subtree is walked, so that the parent continues with the
    // next sibling afterwards.
    const Key& child = *level.next++;
    if (child.isVolatile) continue;
    // Cuts off what the previous sibling's subtree left. After HKCU\A\B, the next child C of HKCU
    // shortens the path to HKCU and makes it HKCU\C.
    path.resize(level.pathLength);
    path += '\\';
    path += child.name;
    AppendSection(out, path, child);
    stack.push_back({&child, child.children.begin(), path.size()});
  }
}

}  // namespace

std::string FormatRegFile(const std::string& ownHive, const Key& own, const Roots& others) {
  std::string out = std::string(kHeader) + "\r\n\r\n";
  AppendTree(out, ownHive, own);
  // Each entry has to hold a key, as those made by HiveRoot do.
  for (const auto& [hive, root] : others) AppendTree(out, hive, *root);
  return EncodeRegFileText(out);
}

}  // namespace palvo::regfile
