// The board's block of 23 hardware registers, read and set through the link
// with the register commands. Nothing here touches the mixer model.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

class CVelMixerUSB;

namespace palvo {

using RegisterBlock = std::array<std::uint8_t, 23>;

// The largest register count accepted from the board: the reply buffer.
inline constexpr std::uint32_t kRegisterReplyBuffer = 100;

enum class RegisterReadResult { Ok, NoLink, SizeReadFailed, CountTooLarge, BlockReadFailed };

// Asks the board for its block size, then for the block, holding the link for
// both exchanges. On Ok `out` holds the first 23 bytes (missing ones 0); on
// any failure, a request that could not be written included, it is left as
// it was. A count above the reply buffer is refused before the block is
// requested, so no reply is left unread on the board.
RegisterReadResult ReadRegisterBlock(CVelMixerUSB* link, RegisterBlock* out);
// Sends the register write command followed by the 23 bytes. Results are not
// reported by the board; false when either write failed or there is no link.
// The bytes are not sent when the command could not be written.
bool WriteRegisterBlock(CVelMixerUSB* link, const RegisterBlock& block);
// Parses a register text the way the register dialog does: hexadecimal with
// an optional 0x prefix, stopping at the first other character, low eight bits
// kept; no hexadecimal digit at all gives 0.
std::uint8_t ParseRegisterText(std::string_view text);

}  // namespace palvo
