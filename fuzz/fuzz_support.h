// What the fuzz targets share: a failed property stops the run with a
// message (libFuzzer then records the input as a crash), files in a scratch
// folder, and the checks of the traffic the simulated board received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace palvo {
class SimBoard;
}

namespace palvo::fuzz {

// Prints "property failed: <what>" and the detail, then aborts. Used for
// every property a target checks, so that each finding names what broke.
[[noreturn]] void Fail(std::string_view what, std::string_view detail = {});

inline void Require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) Fail(what, detail);
}

// The fuzzer's bytes as a string.
inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Writes `bytes` to `path`, replacing what was there; aborts when the file
// cannot be written, since every later check would then be meaningless.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
// The whole file; aborts when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Aborts unless the board accepted every command in its log: whatever a
// statement or a file asked of the mixer, the mixer must never send the board
// a command it rejects or bytes outside any command. `during` names what was
// being done.
void RequireAllAccepted(const SimBoard& board, std::string_view during);

// Bytes for messages as the body of a C++ string literal (\\, \", \r, \n, \t,
// \xhh for other bytes outside printable ASCII), so that a finding can be
// pasted into a test.
std::string Escaped(std::string_view bytes);

}  // namespace palvo::fuzz
