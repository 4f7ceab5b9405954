#include "cli/ports.h"

#include "board/sim_board.h"

namespace palvo {

void RegisterBuiltinPorts() { RegisterSimBoard(); }

// No board driver is built here yet: the simulated board is the only port.
std::string DefaultBoardName(std::string* origin) {
  if (origin) *origin = "default";
  return "sim";
}

}  // namespace palvo
