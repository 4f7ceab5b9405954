// Register texts: the input is what an operator typed into the register
// dialog's 23 fields, one field a line (missing lines are empty fields).
//
// Each field must parse as the dialog's contract says: white space, an
// optional sign, an optional 0x, then hexadecimal digits up to the first other
// character, low eight bits kept (so the last two digits decide), negated for
// '-'. Where the digits fit in 32 bits the result must also match what
// sscanf's "%x" reads. The 23 values are then written to the simulated board
// through the mixer's link, and must be what the board holds and what a
// register read gives back.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/sim_board.h"
#include "dialogs/register_block.h"
#include "fuzz/fuzz_support.h"
#include "model/mixer.h"
#include "platform/scratch_registry.h"

namespace {

using palvo::fuzz::Require;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The field's value by the contract; `digits` receives the length of its run
// of hexadecimal digits.
std::uint8_t Expected(std::string_view text, std::size_t* digits) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (text.substr(i, 2) == "0x" || text.substr(i, 2) == "0X") i += 2;
  const std::size_t start = i;
  while (i < text.size() && HexValue(text[i]) >= 0) ++i;
  *digits = i - start;
  unsigned low = 0;
  for (std::size_t k = (i - start > 2 ? i - 2 : start); k < i; ++k)
    low = (low << 4) | static_cast<unsigned>(HexValue(text[k]));
  return static_cast<std::uint8_t>(negative ? (256 - low) & 0xFF : low);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  palvo::RegisterBlock block{};
  std::istringstream fields(palvo::fuzz::Bytes(data, size));
  std::string field;
  for (std::size_t n = 0; n < block.size() && std::getline(fields, field); ++n) {
    const std::uint8_t value = palvo::ParseRegisterText(field);
    std::size_t digits = 0;
    const std::uint8_t expected = Expected(field, &digits);
    Require(value == expected, "a register text reads as its last two hexadecimal digits",
            "field: " + palvo::fuzz::Escaped(field) + " read " + std::to_string(value) +
                ", expected " + std::to_string(expected));
    if (digits <= 7 && field.find('\0') == std::string::npos) {
      unsigned scanned = 0;
      std::sscanf(field.c_str(), "%x", &scanned);
      Require(value == static_cast<std::uint8_t>(scanned), "a register text reads as %x reads it",
              "field: " + palvo::fuzz::Escaped(field) + " read " + std::to_string(value) +
                  ", %x " + std::to_string(scanned & 0xFF));
    }
    block[n] = value;
  }

  // One mixer for the whole run: every input writes all 23 registers before it
  // reads them, so what an earlier input left cannot change the outcome.
  struct Rig {
    palvo::ScratchRegistry registry{"palvo-fuzz-registers"};
    palvo::SimBoard board;
    CVelMixer mixer{nullptr, &board};
  };
  static Rig rig;
  palvo::SimBoard& board = rig.board;
  CVelMixer& mixer = rig.mixer;
  board.ClearLog();
  Require(palvo::WriteRegisterBlock(&mixer.link, block), "the board takes a register write");
  const std::vector<std::uint8_t> held = board.RegisterBlock();
  Require(std::equal(block.begin(), block.end(), held.begin(), held.end()),
          "the board holds the registers written");
  palvo::RegisterBlock read{};
  Require(palvo::ReadRegisterBlock(&mixer.link, &read) == palvo::RegisterReadResult::Ok &&
              read == block,
          "a register read gives back the registers written");
  palvo::fuzz::RequireAllAccepted(board, "the register exchanges");
  return 0;
}
