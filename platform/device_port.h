// The five operations the device link needs from whatever stands between it
// and the mixer board: the board's driver on Windows, a user-space USB library
// elsewhere, or the simulated board.
//
// Contract of every implementation (tests/board/device_port_contract_test.cpp
// runs it against each port of the build):
// - Open takes a driver path of the form "\\.\Ezusb-N" (N = 0..31) and returns
//   a handle, one of its own for each board open at the same time, or
//   kInvalidDevice when no such board exists or it cannot be opened. A failed
//   open holds nothing.
// - BulkWrite sends `length` bytes on `pipe` (3 carries commands) and reports
//   through `transferred` how many the board took; BulkRead fills up to
//   `length` bytes from `pipe` (11 carries replies) and reports how many it
//   delivered. Both block until the request completes and return false when
//   it fails.
// - A request may transfer fewer bytes than asked, none included, and still
//   succeed. For a write, the board took only the first `transferred` bytes;
//   the caller sends the rest in a later request. A read wrote only the first
//   `transferred` bytes of the buffer; the bytes it did not deliver are the
//   next read's.
// - A request on a handle the port does not hold (kInvalidDevice, a handle
//   already closed, a value Open never returned) fails with 0 transferred,
//   moves no bytes to or from any board and leaves every open handle as it
//   was.
// - The pipe goes to the board as given; the port redirects no request to
//   another pipe. A write on any pipe but 3 or a read on any pipe but 11 is
//   the board's to answer, and what the port does with it differs: the
//   simulated board refuses it (false, 0 transferred); the EZ-USB port hands
//   it to the driver and reports the driver's answer; the libusb port refuses
//   a request whose endpoint points the other way or that the interface
//   lacks, and hands the others to the board.
// - When a request fails, `transferred` counts what moved before the failure:
//   0 from the simulated board, what the driver or libusb reports from the
//   ports of a real board.
// - Close releases a handle that Open returned. Closing it again, or closing
//   a handle the port does not hold, does nothing.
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

// Device ports are chosen by name ("sim", "libusb", "ezusb"), like the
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
