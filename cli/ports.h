// The device ports the front end offers, and which one it uses when
// `--board` is not given. One implementation per system, chosen by the build.
#pragma once

#include <string>

namespace palvo {

// The environment variable that chooses the board on Windows, for example
// PALVO_BOARD=sim to rehearse without hardware.
inline constexpr const char* kBoardVariable = "PALVO_BOARD";

// Registers every device port this build has: "sim" everywhere, "ezusb" on
// Windows.
void RegisterBuiltinPorts();

// The port used when `--board` is not given: "sim" on POSIX; on Windows
// "ezusb", or the name PALVO_BOARD holds when it is set and not empty.
// `origin`, when given, receives where the name came from ("default" or the
// variable's name), for messages.
std::string DefaultBoardName(std::string* origin = nullptr);

}  // namespace palvo
