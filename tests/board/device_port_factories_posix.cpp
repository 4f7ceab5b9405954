#include "tests/board/device_port_factories.h"

#include <gtest/gtest.h>

#include "board/libusb_port_posix.h"
#include "tests/board/usb_testbed_posix.h"

namespace palvo::test {
namespace {

// The libusb port over two boards on an emulated USB bus (umockdev). The
// boards' own protocol engines play the board; the rig's reply requests go
// to them directly, past the bus.
class LibusbRig : public DevicePortRig {
 public:
  LibusbRig() {
    EXPECT_EQ(bed.Problem(), "");
    bed.Add(BoardAt(1, {1}, 2));
    bed.Add(BoardAt(1, {2}, 3));
    UsbBoardSettings settings;
    settings.timeoutMs = 500;
    port = std::make_unique<LibusbPort>(settings);
    port->SetProblemSink([](const std::string& line) { ADD_FAILURE() << line; });
  }
  ~LibusbRig() override { port.reset(); }

  DevicePort& Port() override { return *port; }
  void LimitNextRequest(std::uint32_t bytes) override { bed.LimitNextRequest(bytes); }
  void FailNextRequest() override { bed.FailNextRequest(); }
  // Both boards hold the reply: only the handle under test reads it.
  std::vector<std::uint8_t> QueueReply(DeviceHandle, std::uint32_t count) override {
    std::vector<std::uint8_t> block(count);
    for (std::uint32_t i = 0; i < count; ++i) block[i] = static_cast<std::uint8_t>(0xC0 + i);
    for (int board : {0, 1}) {
      SimBoard& sim = bed.Sim(board);
      sim.SetRegisterBlock(block);
      const DeviceHandle h = sim.Open(SimBoard::DevicePath(0));
      const std::string ask = "\\MX\\X\\\\";
      std::uint32_t transferred = 0;
      EXPECT_TRUE(sim.BulkWrite(h, kCommandPipe, reinterpret_cast<const std::uint8_t*>(ask.data()),
                                static_cast<std::uint32_t>(ask.size()), &transferred));
      sim.Close(h);
    }
    return block;
  }
  std::vector<std::uint8_t> Received() const override { return bed.Received(); }
  int HandlesHeld() const override { return bed.ClaimsHeld(); }

 private:
  UsbTestbed bed;
  std::unique_ptr<LibusbPort> port;  // made after the bus, gone before it
};

}  // namespace

std::vector<DevicePortRigFactory> SystemDevicePortRigFactories() {
  return {DevicePortRigFactory{"Libusb", [] { return std::make_unique<LibusbRig>(); }}};
}

}  // namespace palvo::test
