/*
 * Converts between the UTF-8 used in memory and the UTF-16LE of export files, and splits text into
 * lines. Validation and the conversion to UTF-16 share one UTF-8 decoder: the first stops at an
 * ill-formed sequence, the second puts a replacement character in its place. The opposite
 * direction is strict and fails on an odd size or an unpaired surrogate, leaving its output
 * untouched. Reading accepts either encoding, while writing produces UTF-16LE with its mark.
 */
#include "platform/reg_text_codec.h"

#include <optional>
#include <utility>

namespace palvo {

namespace {

constexpr std::uint32_t kReplacementCharacter = 0xfffd;

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xc0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2c and becomes E2 82 AC.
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

// Decodes the sequence at `i` and moves `i` past it. Ill-formed input gives
// nullopt, and `i` moves past its maximal subpart: the lead byte and the
// continuation bytes that still fit a well-formed sequence, or the one byte
// that cannot start one.
std::optional<std::uint32_t> NextUtf8(std::string_view s, std::size_t& i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t length;
  std::uint32_t cp;
  // The second byte's range carries every rule beyond the bit pattern:
  // overlong forms, surrogates and values above U+10FFFF fail there.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, cp = lead & 0x0f;
    // E0 A0 80 is U+0800, the first value that needs three bytes; ED 9F BF is U+D7FF, the last one
    // before the surrogates.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    // A continuation byte, C0 and C1 (only overlong forms), F5..FF.
    ++i;
    return std::nullopt;
  }
  std::size_t k = 1;
  for (; k < length && i + k < s.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (c < low || c > high) break;
    cp = (cp << 6) | (c & 0x3f);
    // The narrowed range applies to the second byte only; later ones may be any continuation byte.
    low = 0x80;
    high = 0xbf;
  }
  // k is at least 1, so callers' loops always advance. For E2 82 41 it is 2, and the 41 is decoded
  // next as a character of its own.
  i += k;
  if (k < length) return std::nullopt;
  return cp;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!NextUtf8(text, i)) return false;
  return true;
}

std::size_t Utf16Length(std::string_view text) {
  // Counts from the byte patterns without decoding, so the result holds for well-formed UTF-8
  // only. A three-byte sequence counts 1 and a four-byte one 2.
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xc0) != 0x80) ++units;  // each sequence's lead byte
    if (c >= 0xf0) ++units;           // four bytes: a surrogate pair
  }
  return units;
}

std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view text) {
  std::vector<std::uint8_t> out;
  auto put = [&out](std::uint32_t unit) {
    out.push_back(std::uint8_t(unit));
    out.push_back(std::uint8_t(unit >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = NextUtf8(text, i).value_or(kReplacementCharacter);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xf600, whose upper bits 0x3d and lower ten bits 0x200 give the pair D83D
      // DE00.
      cp -= 0x10000;
      put(0xd800 + (cp >> 10));
      put(0xdc00 + (cp & 0x3ff));
    } else {
      put(cp);
    }
  }
  return out;
}

bool Utf16LeToUtf8(const std::uint8_t* data, std::size_t size, std::string* out) {
  if (size % 2 != 0) return false;
  std::string text;
  for (std::size_t i = 0; i < size; i += 2) {
    std::uint32_t unit = data[i] | (data[i + 1] << 8);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      // A high surrogate in the last unit has no partner; the test also keeps the next two reads
      // inside the data.
      if (i + 3 >= size) return false;
      const std::uint32_t low = data[i + 2] | (data[i + 3] << 8);
      if (low < 0xdc00 || low > 0xdfff) return false;
      unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
      // Together with the loop's own step this moves past all four bytes of the pair.
      i += 2;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return false;
    }
    AppendUtf8(text, unit);
  }
  *out = std::move(text);
  return true;
}

bool DecodeRegFileText(std::string_view bytes, std::string* text) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xff &&
      static_cast<unsigned char>(bytes[1]) == 0xfe) {
    return Utf16LeToUtf8(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2,
                         bytes.size() - 2, text);
  }
  // The mark is not text. Left in, it would stand before the header and ParseRegFile would not
  // recognise that line.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xef\xbb\xbf") bytes.remove_prefix(3);
  if (!IsValidUtf8(bytes)) return false;
  *text = std::string(bytes);
  return true;
}

std::string EncodeRegFileText(std::string_view text) {
  const std::vector<std::uint8_t> wide = Utf8ToUtf16Le(text);
  std::string bytes = "\xff\xfe";
  bytes.append(wide.begin(), wide.end());
  return bytes;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  // The views point into the caller's text, which has to outlive them. A final line feed adds no
  // empty line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace palvo
