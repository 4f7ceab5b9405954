// The device ports built into the library, and the one used when the caller
// names none: shared by every front end (the command line, the control shell).
//
// Adding a port takes its implementation file and one row in a table: in
// builtin_ports.cpp for a port every system has, in builtin_ports_<system>.cpp
// for a port of one system (chosen by the build).
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/device_port.h"

namespace palvo {

struct SimCommand;

struct BuiltinPort {
  const char* name;                         // what it is registered and chosen by
  std::unique_ptr<DevicePort> (*create)();  // a fresh port per call
  const char* what;                         // one line for `palvo boards`
  // The boards it sees, a line each, for `palvo boards`; null for a port
  // whose boards cannot be listed.
  std::vector<std::string> (*describe)();
};

// What a row points to for a port made by its default constructor.
template <class Port>
std::unique_ptr<DevicePort> CreatePort() {
  return std::make_unique<Port>();
}

// Every built-in port, in registration order: those of every system ("sim"),
// then this system's.
std::vector<BuiltinPort> BuiltinPorts();
// This system's own rows ("ezusb" on Windows, "libusb" on POSIX).
std::span<const BuiltinPort> SystemPorts();

// The environment variable that chooses the board on Windows, for example
// PALVO_BOARD=sim to rehearse without hardware.
inline constexpr const char* kBoardVariable = "PALVO_BOARD";

// The environment variable that names a file where the "sim" port appends
// every complete command it receives, one line each, as the simulated board
// logs it: the command's text, a register write followed by a blank and its
// raw bytes in hexadecimal; a rejected command as "rejected TEXT (REASON)",
// bytes outside a command as "garbage TEXT (REASON)". Each line is appended
// as it arrives (the file is opened and closed for it), so several boards and
// processes may share one file and nothing is lost when a process ends
// abruptly. A file that cannot be opened leaves the board working unlogged.
inline constexpr const char* kBoardLogVariable = "PALVO_BOARD_LOG";

// The line the board log holds for `command` (without the line end).
std::string BoardLogLine(const SimCommand& command);

// Registers every port of BuiltinPorts() under its name.
void RegisterBuiltinPorts();

// The port used when none is named: "sim" on POSIX (a real board there is
// "libusb", chosen by name); on Windows "ezusb", or
// the name PALVO_BOARD holds when it is set and not empty. `origin`, when
// given, receives where the name came from ("default" or the variable's
// name), for messages.
std::string DefaultBoardName(std::string* origin = nullptr);

}  // namespace palvo
