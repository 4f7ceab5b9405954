/*
 * Supplies the POSIX row of the port table, the libusb board, and makes the simulated board the
 * default whatever the environment says.
 */
#include "board/builtin_ports.h"

#include "board/libusb_port_posix.h"

namespace palvo {
namespace {

constexpr BuiltinPort kThisSystem[] = {
    {"libusb", &CreatePort<LibusbPort>, "a board on USB through libusb-1.0 (--usb-id VID:PID)",
     &DescribeLibusbBoards},
};

}  // namespace

std::span<const BuiltinPort> SystemPorts() { return kThisSystem; }

std::string DefaultBoardName(std::string* origin) {
  if (origin) *origin = "default";
  return "sim";
}

}  // namespace palvo
