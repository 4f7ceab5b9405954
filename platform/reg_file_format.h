// The Windows registry export format ("Windows Registry Editor Version 5.00"),
// read into and written from the file registry's tree. Internal to the file
// registry.
//
// Read: UTF-16LE with its byte-order mark or UTF-8 with or without one; CRLF
// or LF line ends; blank lines and ';' comments; sections "[HIVE\path]" with
// the hives' full or short names in any case; value lines "name"=data and
// @=data (the default value) with data "text", dword:XXXXXXXX, hex:.. and
// hex(T):.., hex data continued over lines that end in a backslash; the
// deletions "[-HIVE\path]" and "name"=-, applied as an import would. Inside
// quotes only \\ and \" are escapes: the \r and \n that some exporters write
// for line breaks are read as the two characters each.
// Written as Windows' export tool writes: UTF-16LE after the byte-order mark
// FF FE (Windows' import reads a file without it in the ANSI code page, which
// garbles everything beyond ASCII), CRLF at the end of every line including
// the last, the header and a blank line, then each section followed by a
// blank line; "text" with \ and " escaped, dword: in eight lowercase hex
// digits, hex lines wrapped as the export tool wraps them. A REG_SZ that a
// quoted string cannot carry (a NUL, CR or LF in it) is written as hex(1):
// UTF-16LE with a terminator, which reading removes again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/reg_tree.h"

namespace palvo::regfile {

// Why a file could not be read: the line (counted from 1; 0 when the fault is
// not in one line, as for text that is not UTF-16LE) and the fault in words.
struct ParseError {
  std::size_t line = 0;
  std::string reason;
};

// Parses a whole file into `roots`, adding to what they hold. False for
// anything malformed, leaving `roots` in an unspecified state and the first
// fault in `error` when given. Sections name keys at most kMaxKeyDepth levels
// below their hive, with names that KeyNameProblem accepts. An empty file, or
// one of blank lines, is an empty hive. Time and memory grow linearly with
// the file.
bool ParseRegFile(std::string_view bytes, Roots* roots, ParseError* error = nullptr);

// The bytes of the file for `own`, the tree of the hive named `ownHive`,
// followed by the trees of `others` as they are. Volatile keys, and
// everything below them, are left out; a hive root gets a section only when
// it holds values. Keys are written parent first, in the order of the tree,
// without recursion.
std::string FormatRegFile(const std::string& ownHive, const Key& own, const Roots& others);

}  // namespace palvo::regfile
