// Which USB device is the board, and how the libusb port reaches its pipes.
// Portable: the settings are read and checked on every system, the port that
// uses them is built on POSIX systems only (libusb_port_posix).
//
// The board's identifiers are not fixed: a board keeps the EZ-USB chip's own
// (0547:2131) unless its firmware gives it others. They come, in this order
// of precedence, from the command line's --usb-id, PALVO_USB_ID, the default.
//
// Pipes. The board's driver on Windows numbers the pipes of a board by the
// endpoints of the claimed interface's alternate setting, in the order their
// descriptors appear: pipe 0 is the setting's first endpoint, pipe N its
// (N+1)-th, whatever their addresses. Commands go on pipe 3 and replies come
// on pipe 11, so the port writes commands to the fourth endpoint and reads
// replies from the twelfth, unless PALVO_USB_ENDPOINTS names the two
// addresses itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace palvo {

struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbId&) const = default;
};

// "VID:PID", four lower-case hexadecimal digits each.
std::string FormatUsbId(const UsbId& id);
// Reads "VID:PID": one to four hexadecimal digits on each side, an optional
// 0x prefix; nothing else. Empty for anything else.
std::optional<UsbId> ParseUsbId(std::string_view text);

inline constexpr UsbId kDefaultUsbId{0x0547, 0x2131};
// A request the board leaves unanswered this long fails (milliseconds).
inline constexpr std::uint32_t kDefaultUsbTimeoutMs = 2000;
inline constexpr std::uint32_t kMaxUsbTimeoutMs = 600000;

// The environment variables the libusb port reads when it is created.
inline constexpr const char* kUsbIdVariable = "PALVO_USB_ID";                // VID:PID
inline constexpr const char* kUsbInterfaceVariable = "PALVO_USB_INTERFACE";  // N or N.ALT
inline constexpr const char* kUsbEndpointsVariable = "PALVO_USB_ENDPOINTS";  // OUT,IN
inline constexpr const char* kUsbTimeoutVariable = "PALVO_USB_TIMEOUT_MS";   // 1..600000

struct UsbBoardSettings {
  UsbId id = kDefaultUsbId;
  int interfaceNumber = 0;
  int alternateSetting = 0;
  // Endpoint addresses that replace the pipe rule for commands (an OUT
  // address, bit 7 clear) and replies (an IN address, bit 7 set).
  std::optional<std::uint8_t> commandEndpoint;
  std::optional<std::uint8_t> replyEndpoint;
  std::uint32_t timeoutMs = kDefaultUsbTimeoutMs;
};

// The settings from the environment, over the defaults, with the command
// line's identifiers (SetUsbIdOverride) over both. A variable that is set but
// malformed leaves the default and is described in `problem` (the first one
// only; empty when all are good).
UsbBoardSettings UsbBoardSettingsFromEnvironment(std::string* problem);

// The identifiers the command line gave (--usb-id), for every libusb port
// created afterwards; nullopt forgets them.
void SetUsbIdOverride(std::optional<UsbId> id);

}  // namespace palvo
