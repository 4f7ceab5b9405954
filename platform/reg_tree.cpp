/*
 * Checks key and value names against the tree's limits, splits paths into checked elements, and
 * hashes names for NamedList's index. Each check answers with a reason in words, where an empty
 * string means the name can be stored.
 */
#include "platform/reg_tree.h"

#include "platform/reg_text_codec.h"

namespace palvo::regfile {

namespace {

// Why `name` cannot be stored under Windows' rules for `what` ("key name",
// "value name") at most `maxLength` characters long; empty when it can.
std::string NameProblem(std::string_view name, const char* what, std::size_t maxLength) {
  // Must come first: Utf16Length below counts only well-formed text.
  if (!IsValidUtf8(name)) return std::string(what) + " is not valid UTF-8";
  if (HasControlCharacter(name)) return std::string(what) + " holds a control character";
  if (Utf16Length(name) > maxLength)
    return std::string(what) + " is longer than " + std::to_string(maxLength) + " characters";
  return {};
}

}  // namespace

std::string KeyNameProblem(std::string_view name) {
  if (name.empty()) return "key name is empty";
  return NameProblem(name, "key name", kMaxKeyNameLength);
}

std::string ValueNameProblem(std::string_view name) {
  // An empty name passes here, since it names the key's default value.
  return NameProblem(name, "value name", kMaxValueNameLength);
}

std::string KeyDepthProblem() {
  return "key is deeper than " + std::to_string(kMaxKeyDepth) + " levels";
}

bool SplitKeyPath(std::string_view path, std::vector<std::string>* out, std::string* problem) {
  out->clear();
  // An empty path names the parent itself and gives no elements. A leading, trailing or doubled
  // backslash gives an empty element and fails; `out` then keeps the elements before it.
  if (path.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : end - start);
    std::string why = KeyNameProblem(part);
    if (!why.empty()) {
      if (problem != nullptr) *problem = std::move(why);
      return false;
    }
    out->emplace_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::size_t HashIgnoringAsciiCase(std::string_view name) noexcept {
  // FNV-1a over the lower-cased bytes.
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    // Names that differ only in ASCII case must hash alike, or NamedList would miss them.
    hash ^= static_cast<unsigned char>(AsciiLower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<std::size_t>(hash);
}

}  // namespace palvo::regfile
