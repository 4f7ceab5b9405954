#include "tests/board/device_port_factories.h"

#include "platform/win32/ezusb_port.h"
#include "tests/board/win32/recording_ezusb_calls.h"

namespace palvo::test {
namespace {

// The EZ-USB port over the recorded driver calls, which play the boards.
class EzusbRig : public DevicePortRig {
 public:
  EzusbRig() {
    calls.AddBoard(0, FakeHandle(0x40));
    calls.AddBoard(1, FakeHandle(0x44));
  }

  DevicePort& Port() override { return port; }
  void LimitNextRequest(std::uint32_t bytes) override { calls.replies.push_back({TRUE, bytes}); }
  void FailNextRequest() override { calls.replies.push_back({FALSE, 0}); }
  // The driver delivers its fill sequence to whichever read comes next.
  std::vector<std::uint8_t> QueueReply(DeviceHandle, std::uint32_t count) override {
    std::vector<std::uint8_t> bytes(count);
    for (std::uint32_t i = 0; i < count; ++i)
      bytes[i] = static_cast<std::uint8_t>(calls.readFill + i);
    return bytes;
  }
  std::vector<std::uint8_t> Received() const override { return calls.Received(); }
  int HandlesHeld() const override { return calls.handlesHeld; }

 private:
  RecordingCalls calls;
  EzusbPort port{calls};  // declared after `calls`, which it releases handles through
};

}  // namespace

std::vector<DevicePortRigFactory> SystemDevicePortRigFactories() {
  return {DevicePortRigFactory{"Ezusb", [] { return std::make_unique<EzusbRig>(); }}};
}

}  // namespace palvo::test
