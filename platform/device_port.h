// The five operations the device link needs from whatever stands between it
// and the mixer board: the board's driver on Windows, a user-space USB library
// elsewhere, or the simulated board.
//
// Contract of every implementation:
// - Open takes a driver path of the form "\\.\Ezusb-N" (N = 0..31) and returns
//   a handle, or kInvalidDevice when no such board exists or it cannot be
//   opened.
// - BulkWrite sends `length` bytes on `pipe` (3 carries commands) and reports
//   through `transferred` how many the board took; BulkRead fills up to
//   `length` bytes from `pipe` (11 carries replies). Both block until the
//   request completes and return false when it fails. A request may transfer
//   fewer bytes than asked.
// - Close releases a handle that Open returned.
// - Sleep returns after `milliseconds`; the simulated board may record the
//   pause instead of waiting.
// - The link serialises its own calls; an implementation need not be safe for
//   concurrent calls on one handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace palvo {

using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kInvalidDevice = -1;

inline constexpr std::uint32_t kCommandPipe = 3;
inline constexpr std::uint32_t kReplyPipe = 11;

class DevicePort {
 public:
  virtual ~DevicePort() = default;

  virtual DeviceHandle Open(const std::string& path) = 0;
  virtual bool BulkWrite(DeviceHandle handle, std::uint32_t pipe,
                         const std::uint8_t* data, std::uint32_t length,
                         std::uint32_t* transferred) = 0;
  virtual bool BulkRead(DeviceHandle handle, std::uint32_t pipe,
                        std::uint8_t* data, std::uint32_t length,
                        std::uint32_t* transferred) = 0;
  virtual void Close(DeviceHandle handle) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// Device ports are chosen by name ("sim", later "usb" and "ezusb"), like the
// backends of a measurement library. Each implementation registers a factory.
using DevicePortFactory = std::function<std::unique_ptr<DevicePort>()>;

// Registers a factory under `name`; a second registration of a name replaces
// the first.
void RegisterDevicePort(std::string name, DevicePortFactory factory);
// Creates a port by name; null when no such implementation is registered.
std::unique_ptr<DevicePort> CreateDevicePort(std::string_view name);
// The registered names, sorted.
std::vector<std::string> DevicePortNames();

}  // namespace palvo
