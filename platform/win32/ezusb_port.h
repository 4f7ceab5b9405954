// The device port "ezusb": the board through the EZ-USB general-purpose
// driver, which names each attached board "Ezusb-N" and moves data with two
// synchronous I/O-control requests.
//
// - Open opens the driver path ("\\.\Ezusb-N") for writing only, shared for
//   writing, with security attributes that carry no descriptor and are not
//   inherited, and only when the device exists.
// - BulkWrite and BulkRead pass the pipe number as the request's 4-byte
//   little-endian input and the caller's bytes as its output buffer, and
//   report the byte count the driver returns, on failure too. The pipe
//   number goes to the driver as given: the port itself refuses no pipe.
//   Requests on a handle this port did not open (or already closed) fail
//   without reaching the driver.
// - Close releases the handle; handles still open when the port goes are
//   released then.
// - Sleep waits for real.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_port.h"

namespace palvo {

namespace win32 {
class EzusbCalls;
}  // namespace win32

// The driver's request codes: device type FILE_DEVICE_UNKNOWN, functions
// 0x814 (write, METHOD_IN_DIRECT) and 0x813 (read, METHOD_OUT_DIRECT), any
// access.
inline constexpr std::uint32_t kEzusbBulkWrite = 0x00222051;
inline constexpr std::uint32_t kEzusbBulkRead = 0x0022204E;

class EzusbPort : public DevicePort {
 public:
  // `calls` must outlive the port.
  explicit EzusbPort(win32::EzusbCalls& calls);
  EzusbPort();  // the system's calls
  ~EzusbPort() override;
  EzusbPort(const EzusbPort&) = delete;
  EzusbPort& operator=(const EzusbPort&) = delete;

  DeviceHandle Open(const std::string& path) override;
  bool BulkWrite(DeviceHandle handle, std::uint32_t pipe, const std::uint8_t* data,
                 std::uint32_t length, std::uint32_t* transferred) override;
  bool BulkRead(DeviceHandle handle, std::uint32_t pipe, std::uint8_t* data,
                std::uint32_t length, std::uint32_t* transferred) override;
  void Close(DeviceHandle handle) override;
  void Sleep(std::uint32_t milliseconds) override;

 private:
  bool Request(DeviceHandle handle, std::uint32_t code, std::uint32_t pipe, void* data,
               std::uint32_t length, std::uint32_t* transferred);

  struct Handles;  // the handles this port opened, each released through `calls`
  win32::EzusbCalls& calls;
  std::unique_ptr<Handles> handles;
};

}  // namespace palvo
