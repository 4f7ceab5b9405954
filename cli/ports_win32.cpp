/*
 * Registers the simulated and "ezusb" board ports, and names "ezusb" as the default unless the
 * environment variable holds a name, which is returned unchanged.
 */
#include "cli/ports.h"

#include <cstdlib>

#include "board/sim_board.h"
#include "platform/win32/ezusb_port.h"

namespace palvo {

void RegisterBuiltinPorts() {
  RegisterSimBoard();
  RegisterEzusbPort();
}

std::string DefaultBoardName(std::string* origin) {
  const char* chosen = std::getenv(kBoardVariable);
  if (chosen != nullptr && *chosen != '\0') {
    if (origin) *origin = kBoardVariable;
    return chosen;
  }
  if (origin) *origin = "default";
  return "ezusb";
}

}  // namespace palvo
