// The board through libusb-1.0: the device port of POSIX systems.
//
// Boards are the USB devices whose identifiers match the settings
// (board/usb_board_settings.h). They are numbered 0..N in a stable order: by
// bus number, then by the chain of hub ports they hang from, then by device
// address; "\\.\Ezusb-N" opens board N. Opening claims the settings'
// interface (detaching a kernel driver bound to it) and selects its alternate
// setting when that is not 0; closing releases it.
//
// Pipes map to endpoints as the board's Windows driver numbers them: pipe P
// is the (P+1)-th endpoint descriptor of the claimed alternate setting, pipe
// 3 (commands) and pipe 11 (replies) unless the settings name their
// addresses. A write on a pipe whose endpoint is IN, a read on an OUT one, or
// a request on a pipe the setting lacks fails without reaching the board.
//
// Each BulkWrite and BulkRead is one bulk request for the whole length: the
// board's count of bytes is reported as it comes, success or not. A request
// the board leaves unanswered for the settings' time-out (2 s by default)
// fails with what moved before it. A stalled endpoint is cleared after the
// failed request, so the next one can go through. A board that is unplugged
// fails every later request on its handle; Open finds it again once it is
// back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/usb_board_settings.h"
#include "platform/device_port.h"

namespace palvo {

// One matching board, as `palvo boards` shows it.
struct UsbBoardInfo {
  int number = 0;        // N of "\\.\Ezusb-N"
  int bus = 0;
  int address = 0;
  std::string portPath;  // "1-2.4": bus, then the hub ports
  UsbId id;
  std::string serial;    // empty when it has none or cannot be read
  bool canOpen = false;
  std::string problem;   // why it cannot be opened
  std::string fix;       // what the operator does about it
};

class LibusbPort : public DevicePort {
 public:
  // Settings from the environment and the command line.
  LibusbPort();
  // `problem`: what was wrong with the settings, reported as a problem.
  explicit LibusbPort(UsbBoardSettings settings, std::string problem = {});
  ~LibusbPort() override;
  LibusbPort(const LibusbPort&) = delete;
  LibusbPort& operator=(const LibusbPort&) = delete;

  DeviceHandle Open(const std::string& path) override;
  bool BulkWrite(DeviceHandle handle, std::uint32_t pipe, const std::uint8_t* data,
                 std::uint32_t length, std::uint32_t* transferred) override;
  bool BulkRead(DeviceHandle handle, std::uint32_t pipe, std::uint8_t* data,
                std::uint32_t length, std::uint32_t* transferred) override;
  void Close(DeviceHandle handle) override;
  void Sleep(std::uint32_t milliseconds) override;

  const UsbBoardSettings& Settings() const;
  // What keeps the port from working at all (the settings, libusb itself);
  // empty when nothing does.
  std::string Problem() const;

  // The matching boards in device-number order, each tried: opened, its
  // interface claimed and released again.
  std::vector<UsbBoardInfo> ListBoards();

  // Receives a line for each board that is there but cannot be opened (and
  // for a problem of the settings), once per distinct line; the default
  // writes it to standard error.
  void SetProblemSink(std::function<void(const std::string&)> sink);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The port's lines for `palvo boards`: its settings, then each matching
// board, or why there is none.
std::vector<std::string> DescribeLibusbBoards();

// The udev rule file that grants access to the boards (in the source tree).
inline constexpr const char* kUdevRuleFile = "board/udev/60-palvo-board.rules";

}  // namespace palvo
