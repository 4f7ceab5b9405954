#include "board/builtin_ports.h"

#include <iterator>

#include "board/sim_board.h"

namespace palvo {
namespace {

// The ports every system has.
constexpr BuiltinPort kEverySystem[] = {
    {"sim", &CreatePort<SimBoard>},
};

}  // namespace

std::vector<BuiltinPort> BuiltinPorts() {
  std::vector<BuiltinPort> ports(std::begin(kEverySystem), std::end(kEverySystem));
  for (const BuiltinPort& port : SystemPorts()) ports.push_back(port);
  return ports;
}

void RegisterBuiltinPorts() {
  for (const BuiltinPort& port : BuiltinPorts()) RegisterDevicePort(port.name, port.create);
}

}  // namespace palvo
