#include "board/builtin_ports.h"

namespace palvo {

// No board driver is built here yet: the simulated board is the only port.
std::span<const BuiltinPort> SystemPorts() { return {}; }

std::string DefaultBoardName(std::string* origin) {
  if (origin) *origin = "default";
  return "sim";
}

}  // namespace palvo
