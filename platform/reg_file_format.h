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
// quotes only \\ and \" are escapes.
// Written: UTF-8 without byte-order mark, CRLF line ends, hex lines wrapped as
// Windows' export tool wraps them. A REG_SZ that a quoted string cannot carry
// (a NUL, CR or LF in it) is written as hex(1): UTF-16LE with a terminator,
// which reading removes again.
#pragma once

#include <string>
#include <string_view>

#include "platform/reg_tree.h"

namespace palvo::regfile {

// Parses a whole file into `roots`, adding to what they hold. False for
// anything malformed, leaving `roots` in an unspecified state. An empty file,
// or one of blank lines, is an empty hive.
bool ParseRegFile(std::string_view bytes, Roots* roots);

// The file for `own`, the tree of the hive named `ownHive`, followed by the
// trees of `others` as they are. Volatile keys, and everything below them,
// are left out; a hive root gets a section only when it holds values.
std::string FormatRegFile(const std::string& ownHive, const Key& own, const Roots& others);

}  // namespace palvo::regfile
