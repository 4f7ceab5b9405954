// The simulated board's interpreter: what one complete command does to the
// board's memory. The transport side (requests, reassembly, replies, faults)
// is SimBoard's; this part knows nothing of requests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/sim_board.h"

namespace palvo::board {

struct BoardState {
  std::array<std::optional<SimOutputState>, kSimSlotCount> states;
  std::array<std::optional<SimTransition>, kSimSlotCount> transitions;
  std::array<SimOutputView, 2> outputs;
  std::optional<SimVideoSetup> video;
  std::optional<SimHdSetup> hd;
  std::vector<std::uint8_t> registers;
  int pings = 0;
  bool shutdown = false;

  BoardState();
  void EmptySlots();
};

// The register block a board starts with: every byte non-zero and distinct
// from its neighbours, so that a shifted or truncated copy shows.
std::uint8_t DefaultRegisterByte(std::size_t index);

// What interpreting a command asks the transport to do.
struct CommandOutcome {
  std::string rejection;              // non-empty: rejected, state unchanged
  std::vector<std::uint8_t> reply;    // bytes to queue on the reply pipe
  std::size_t rawBytesFollowing = 0;  // register write: raw bytes it owns
};

// `text` is one complete command: '\', fields, and the closing pair.
// `reportedCount` overrides the count answered to "\MX\D\\".
CommandOutcome Interpret(std::string_view text, BoardState& state,
                         std::optional<std::uint32_t> reportedCount);

// Stores the raw bytes of a register write over the start of the block.
void WriteRegisters(BoardState& state, const std::vector<std::uint8_t>& raw);

// Decimal int32 as the board's commands write it: optional '-', digits, no
// padding, no "-0".
std::optional<std::int32_t> ParseNumber(std::string_view field);

std::string DescribeOutput(const BoardState& state, int output);

}  // namespace palvo::board
