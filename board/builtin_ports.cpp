#include "board/builtin_ports.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "board/sim_board.h"
#include "platform/system_text.h"

namespace palvo {
namespace {

// The simulated board, logging its commands to the file PALVO_BOARD_LOG
// names when it is set and not empty.
std::unique_ptr<DevicePort> CreateSimPort() {
  auto board = std::make_unique<SimBoard>();
  const std::filesystem::path path = PathFromEnvironment(kBoardLogVariable);
  if (!path.empty()) {
    board->onCommand = [file = path](const SimCommand& command) {
      // Commands of several threads of one process (the panel, the watchers)
      // reach the file whole and in the order the boards received them.
      static std::mutex appending;
      std::lock_guard<std::mutex> guard(appending);
      std::ofstream log(file, std::ios::binary | std::ios::app);
      log << BoardLogLine(command) << '\n';
    };
  }
  return board;
}

// The ports every system has.
constexpr BuiltinPort kEverySystem[] = {
    {"sim", &CreateSimPort, "the simulated board, always attached as device 0", nullptr},
};

}  // namespace

std::vector<BuiltinPort> BuiltinPorts() {
  std::vector<BuiltinPort> ports(std::begin(kEverySystem), std::end(kEverySystem));
  for (const BuiltinPort& port : SystemPorts()) ports.push_back(port);
  return ports;
}

std::string BoardLogLine(const SimCommand& command) {
  switch (command.status) {
    case SimCommand::Status::Accepted: {
      std::string line = command.text;
      if (!command.payload.empty()) {
        line += ' ';
        static const char kHex[] = "0123456789ABCDEF";
        for (std::uint8_t b : command.payload) {
          line += kHex[b >> 4];
          line += kHex[b & 15];
        }
      }
      return line;
    }
    case SimCommand::Status::Rejected:
      return "rejected " + command.text + " (" + command.reason + ")";
    case SimCommand::Status::Garbage:
      return "garbage " + command.text + " (" + command.reason + ")";
  }
  return command.text;
}

void RegisterBuiltinPorts() {
  for (const BuiltinPort& port : BuiltinPorts()) RegisterDevicePort(port.name, port.create);
}

}  // namespace palvo
