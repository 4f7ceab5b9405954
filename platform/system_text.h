// Text that crosses into the system: file names, environment values and the
// program's arguments. The core holds all of it as UTF-8. Windows names files
// in UTF-16, and these convert to it exactly, never through the ANSI code
// page, whose version of a name beyond ASCII is another file's name or none.
// POSIX takes the bytes as they are. One implementation per system, chosen by
// the build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palvo {

// The path the file name `name` names. Null when no file can have that name:
// it holds a NUL (the system would take what precedes it for the whole name)
// or, on Windows, is not well-formed UTF-8.
std::optional<std::filesystem::path> FilePathFromUtf8(std::string_view name);

// `path` as the core holds file names. On Windows a name that is not
// well-formed UTF-16 has U+FFFD in place of each unpaired surrogate.
std::string FilePathToUtf8(const std::filesystem::path& path);

// The path the environment variable `name` holds; empty when it is unset or
// empty. On Windows from the wide environment, so that any folder works.
std::filesystem::path PathFromEnvironment(const char* name);

// The program's arguments after its own name, in UTF-8. Windows takes them
// from the process's UTF-16 command line rather than from `argv`, whose text
// went through the ANSI code page. False, with the 1-based position of the
// first in `bad`, when an argument cannot be UTF-8 (on Windows, one with an
// unpaired surrogate).
bool ProgramArguments(int argc, char** argv, std::vector<std::string>* out, int* bad);

}  // namespace palvo
