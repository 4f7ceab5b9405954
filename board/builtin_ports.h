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

struct BuiltinPort {
  const char* name;                         // what it is registered and chosen by
  std::unique_ptr<DevicePort> (*create)();  // a fresh port per call
};

// What a row points to for a port made by its default constructor.
template <class Port>
std::unique_ptr<DevicePort> CreatePort() {
  return std::make_unique<Port>();
}

// Every built-in port, in registration order: those of every system ("sim"),
// then this system's.
std::vector<BuiltinPort> BuiltinPorts();
// This system's own rows ("ezusb" on Windows, none on POSIX yet).
std::span<const BuiltinPort> SystemPorts();

// The environment variable that chooses the board on Windows, for example
// PALVO_BOARD=sim to rehearse without hardware.
inline constexpr const char* kBoardVariable = "PALVO_BOARD";

// Registers every port of BuiltinPorts() under its name.
void RegisterBuiltinPorts();

// The port used when none is named: "sim" on POSIX; on Windows "ezusb", or
// the name PALVO_BOARD holds when it is set and not empty. `origin`, when
// given, receives where the name came from ("default" or the variable's
// name), for messages.
std::string DefaultBoardName(std::string* origin = nullptr);

}  // namespace palvo
