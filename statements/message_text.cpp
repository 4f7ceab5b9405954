#include "statements/message_text.h"

#include <algorithm>
#include <cstdio>

#include "platform/ascii.h"
#include "platform/reg_text_codec.h"

namespace palvo {

namespace {

// The length of the well-formed UTF-8 sequence at `i` of `text`, or 0.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF)
    length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4)
    length = 4;
  if (length == 0 || i + length > text.size()) return 0;
  return IsValidUtf8(text.substr(i, length)) ? length : 0;
}

// Appends the character at `i` as Quoted shows it and returns its length.
std::size_t AppendCharacter(std::string_view text, std::size_t i, std::string* out) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c >= 0x20 && c < 0x7F) {
    *out += static_cast<char>(c);
    return 1;
  }
  if (c >= 0x80) {
    if (std::size_t length = Utf8SequenceAt(text, i)) {
      out->append(text.substr(i, length));
      return length;
    }
  }
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
  *out += escaped;
  return 1;
}

// Words longer than this are compared with nothing: no name is that long, and
// the distance of a huge word would take long to find.
constexpr std::size_t kLongestComparedWord = 64;

}  // namespace

std::string Quoted(std::string_view text) {
  std::string out = "'";
  std::size_t i = 0;
  for (std::size_t shown = 0; i < text.size() && shown < kQuotedCharacters; ++shown)
    i += AppendCharacter(text, i, &out);
  if (i < text.size()) out += "...";
  return out + "'";
}

std::string QuotedPath(std::string_view path) {
  std::size_t i = 0;
  std::string head;
  for (std::size_t shown = 0; i < path.size() && shown < kQuotedCharacters; ++shown)
    i += AppendCharacter(path, i, &head);
  // Where the last kQuotedCharacters characters start: each starts at a byte
  // that does not continue a UTF-8 sequence.
  std::size_t tail = path.size();
  for (std::size_t counted = 0; tail > i && counted < kQuotedCharacters; ++counted) {
    --tail;
    while (tail > i && (static_cast<unsigned char>(path[tail]) & 0xC0) == 0x80) --tail;
  }
  // Built by appending: GCC 12 warns wrongly (-Wrestrict) on "text" + a
  // temporary string in optimised builds.
  std::string quoted = "'";
  if (tail == i) {
    quoted += Printable(path);
  } else {
    quoted += head;
    quoted += "...";
    quoted += Printable(path.substr(tail));
  }
  return quoted + "'";
}

std::string Printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) i += AppendCharacter(text, i, &out);
  return out;
}

std::size_t FirstIllFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else if (std::size_t length = Utf8SequenceAt(text, i)) {
      i += length;
    } else {
      return i;
    }
  }
  return text.size();
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment over three rows of the table.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && AsciiLower(a[i - 1]) == AsciiLower(b[j - 2]) &&
          AsciiLower(a[i - 2]) == AsciiLower(b[j - 1]))
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::string Nearest(std::string_view word, const std::vector<std::string>& candidates) {
  if (word.empty() || word.size() > kLongestComparedWord) return {};
  const std::size_t allowed = word.size() <= 4 ? 1 : 2;
  std::string best;
  std::size_t bestDistance = allowed + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(word, candidate);
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace palvo
