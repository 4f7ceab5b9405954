// Text the front end puts in its messages: what the operator typed, quoted so
// that it stays short and printable, and the nearest of a set of names for a
// word that is none of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace palvo {

// Characters of quoted input a message shows before it cuts the rest.
inline constexpr std::size_t kQuotedCharacters = 40;

// `text` in single quotes for a message: at most kQuotedCharacters characters
// (UTF-8 sequences count as one), then "..." when there was more; control
// characters and bytes that are not well-formed UTF-8 show as \xNN.
std::string Quoted(std::string_view text);

// A file path quoted as Quoted does, but a long one keeps its first and last
// kQuotedCharacters characters, so that the file's name stays in view:
// '/home/operator/shows/...2024/october/opening.txt'.
std::string QuotedPath(std::string_view path);

// The same escapes, without quotes and without cutting: for text such as
// labels that is shown whole.
std::string Printable(std::string_view text);

// Where the first byte of `text` that belongs to no well-formed UTF-8
// character is (see IsValidUtf8); text.size() when every byte does.
std::size_t FirstIllFormedUtf8(std::string_view text);

// The edit distance between `a` and `b` ignoring ASCII case: insertions,
// deletions, substitutions and transpositions of neighbours count one each.
std::size_t EditDistance(std::string_view a, std::string_view b);

// The candidate nearest to `word` when it is close enough to be what was
// meant (one edit for words of up to four characters, two for longer ones);
// empty otherwise. The first of equally near candidates wins.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace palvo
