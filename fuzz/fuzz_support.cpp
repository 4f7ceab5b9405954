/*
 * Reports broken properties and aborts: the file helpers reach Fail through Require and the board
 * check calls it directly, so a caller that gets control back can rely on the result. Escaped only
 * builds text for such messages.
 */
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "board/sim_board.h"

namespace palvo::fuzz {

void Fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nproperty failed: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty())
    std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  // abort need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so the check below also catches a write that fails only then.
  out.close();
  Require(static_cast<bool>(out), "the scratch file can be written", path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Require(in.is_open(), "the scratch file can be read", path.string());
  std::ostringstream content;
  // An empty file sets failbit on content here, yet str() still returns an empty string.
  content << in.rdbuf();
  return content.str();
}

void RequireAllAccepted(const SimBoard& board, std::string_view during) {
  for (const SimCommand& command : board.Commands()) {
    if (command.status != SimCommand::Status::Accepted)
      Fail("the board accepts every command the mixer sends",
           std::string(during) + ": " + FormatCommand(command));
  }
}

std::string Escaped(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    // Without this cast a negative char would be sign-extended: 0xE9 would print as \xffffffe9
    // instead of \xe9.
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': text += "\\\\"; break;
      case '"': text += "\\\""; break;
      case '\r': text += "\\r"; break;
      case '\n': text += "\\n"; break;
      case '\t': text += "\\t"; break;
      default:
        if (b >= 0x20 && b < 0x7f) {
          text += c;
        } else {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", b);
          text += escape;
        }
    }
  }
  return text;
}

}  // namespace palvo::fuzz
