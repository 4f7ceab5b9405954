/*
 * Supplies the Windows row of the port table and picks the default port, where a non-empty
 * PALVO_BOARD wins over the driver's port.
 */
#include "board/builtin_ports.h"

#include <cstdlib>

#include "platform/win32/ezusb_port.h"

namespace palvo {
namespace {

constexpr BuiltinPort kThisSystem[] = {
    {"ezusb", &CreatePort<EzusbPort>, "the board through its EZ-USB driver (\\\\.\\Ezusb-N)",
     nullptr},
};

}  // namespace

std::span<const BuiltinPort> SystemPorts() { return kThisSystem; }

std::string DefaultBoardName(std::string* origin) {
  const char* chosen = std::getenv(kBoardVariable);
  if (chosen != nullptr && *chosen != '\0') {
    if (origin) *origin = kBoardVariable;
    // The name is returned as written, without a check that such a port is registered.
    return chosen;
  }
  if (origin) *origin = "default";
  return "ezusb";
}

}  // namespace palvo
