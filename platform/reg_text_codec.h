// Text encodings of registry data and registry files: UTF-8, the encoding of
// text inside the core, and UTF-16LE, the encoding of Windows' wide strings
// (REG_SZ and REG_LINK data as Windows stores it, the files its export tools
// write).
//
// Well-formed UTF-8 is what Unicode defines: no overlong forms, no surrogate
// code points (U+D800..U+DFFF), nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palvo {

bool IsValidUtf8(std::string_view text);

// The number of UTF-16 code units of well-formed UTF-8 `text`: what Windows
// counts as its length in characters.
std::size_t Utf16Length(std::string_view text);

// UTF-8 to UTF-16LE bytes, without byte-order mark or terminator. Well-formed
// text converts exactly. Any other text converts too: each maximal subpart of
// an ill-formed sequence (the longest start of a well-formed sequence that
// the next byte does not continue, or else one byte) becomes one U+FFFD, the
// rule of Unicode's "U+FFFD substitution of maximal subparts".
std::vector<std::uint8_t> Utf8ToUtf16Le(std::string_view text);

// UTF-16LE bytes to UTF-8. False, leaving `out` alone, for an odd number of
// bytes or an unpaired surrogate.
bool Utf16LeToUtf8(const std::uint8_t* data, std::size_t size, std::string* out);

// The text of a registry file: UTF-16LE after its byte-order mark, or UTF-8
// with or without one. False, leaving `text` alone, when the bytes are
// neither.
bool DecodeRegFileText(std::string_view bytes, std::string* text);

// The bytes of a registry file holding `text`: the byte-order mark FF FE,
// then `text` in UTF-16LE, the form Windows' export tools write and the only
// one its import reads beyond ASCII (a file without the mark is read in the
// ANSI code page). Ill-formed UTF-8 converts as in Utf8ToUtf16Le.
// DecodeRegFileText gives well-formed `text` back exactly.
std::string EncodeRegFileText(std::string_view text);

// The lines of `text`, without their ends: a line ends at LF, and a CR that
// closes a line (before its LF, or at the end of the text) goes with the end.
// Text after the last LF is a last line; empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace palvo
