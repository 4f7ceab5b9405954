// The texts of the board's commands, formatted from plain values. Each
// formatter is a pure function: the same values give the same bytes, nothing
// is sent and nothing is recorded. The link's command builders gather the
// values from the mixer tree, choose the slots and write the text; tests and
// tools use the formatters to build the expected bytes the way the link does.
//
// A command is a backslash, the command word, a backslash and each field,
// then the closing pair of backslashes; numbers are plain decimal with a
// leading minus sign when negative. Nothing follows the closing pair.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace palvo::commands {

// Output state ("\MX\S\..."): what one output shows, stored in a state slot.
struct OutputStateValues {
  std::int32_t stateSlot = 0;
  // The routes of layers 1..4 as the board is to take them: a layer that the
  // output's own route leaves out is already 0 here.
  std::array<std::int32_t, 4> routes{};
  bool keyer = false;
  // The levels (0..255) of layers 1..4, then the output level.
  std::array<std::int32_t, 4> levels{};
  std::int32_t outputLevel = 0;
};
std::string OutputState(const OutputStateValues& values);

// Blend ("\MX\B\..."): a transition of `steps` steps from one stored state to
// another, built into a transition slot; a dissolve or a fade.
std::string Blend(std::int32_t transitionSlot, bool dissolve, std::int32_t steps,
                  std::int32_t fromState, std::int32_t toState);

// Play ("\MX\P\..."): with `frame` 0 or more the output shows that frame of the
// transition; with a negative frame the board runs the transition by itself.
std::string Play(std::int32_t output, std::int32_t transitionSlot, std::int32_t frame);

// Video setup ("\MX\C\..."): the sync generator and the flags of the inputs
// and outputs.
struct VideoSetupValues {
  std::int32_t genlock = 0;  // 0 analog, 1 digital, 2 free run
  std::int32_t hDelay = 0;
  std::int32_t vDelay = 0;
  std::array<bool, 4> shape{};      // inputs 1..4
  std::array<bool, 2> ancillary{};  // outputs 1, 2
  std::array<bool, 2> keyer{};      // outputs 1, 2
  bool pal = false;                 // 625 lines; NTSC's 525 otherwise
};
// Empty for a genlock value outside 0..2, which has no letter.
std::string VideoSetup(const VideoSetupValues& values);

// The standard token of an HD standard 1..5; null for any other value.
const char* HDStandardToken(std::int32_t hdStandard);
// HD upconverter setup ("\MX\H\<token>\<sharpness>\\"); empty for an HD
// standard without a token.
std::string HDSetup(std::int32_t hdStandard, std::int32_t sharpness);

// The commands without fields.
inline constexpr const char* kShutdown = "\\MX\\C\\S\\\\";
inline constexpr const char* kPing = "\\BK\\\\";
inline constexpr const char* kHDReset = "\\MX\\H\\R\\\\";
// The register dialog's exchanges: the block's size (a 4-byte little-endian
// reply), the block itself, and the write that is followed by kRegisterBytes
// raw bytes in a write of their own.
inline constexpr const char* kRegisterSize = "\\MX\\D\\\\";
inline constexpr const char* kRegisterRead = "\\MX\\X\\\\";
inline constexpr const char* kRegisterWrite = "\\MX\\U\\23\\\\";
inline constexpr std::uint32_t kRegisterBytes = 23;

}  // namespace palvo::commands
