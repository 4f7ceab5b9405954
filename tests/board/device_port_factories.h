// The device ports the contract suite runs against: the simulated board
// everywhere, and each port of this system over a stand-in for its driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/device_port.h"

namespace palvo::test {

// A port under test with the board it talks to. Boards 0 and 1 are attached
// ("\\.\Ezusb-0" and "\\.\Ezusb-1"), no other. The board serves writes on pipe
// 3 and reads on pipe 11 and fails any request on another pipe; left alone it
// takes every write whole and delivers every read whole.
class DevicePortRig {
 public:
  virtual ~DevicePortRig() = default;

  virtual DevicePort& Port() = 0;

  // The next bulk request, in either direction, succeeds with at most `bytes`
  // transferred (0: a zero-byte transfer).
  virtual void LimitNextRequest(std::uint32_t bytes) = 0;
  // The next bulk request fails with nothing transferred.
  virtual void FailNextRequest() = 0;
  // Has the board hold `count` reply bytes for reads on `handle`, an open
  // handle, and returns them in the order reads deliver them. Call it before
  // shaping the next request: the board may be told through a request of its
  // own.
  virtual std::vector<std::uint8_t> QueueReply(DeviceHandle handle, std::uint32_t count) = 0;

  // Every byte the board took from the port's writes on pipe 3, in order;
  // the rig's own traffic is not counted.
  virtual std::vector<std::uint8_t> Received() const = 0;
  // How many handles the board's side holds open; below zero after a
  // handle was released twice.
  virtual int HandlesHeld() const = 0;
};

struct DevicePortRigFactory {
  std::string name;
  std::function<std::unique_ptr<DevicePortRig>()> make;
};

// How GoogleTest names a factory in its messages.
inline std::ostream& operator<<(std::ostream& out, const DevicePortRigFactory& factory) {
  return out << factory.name;
}

// The ports this system offers besides the simulated board; one file per
// system, chosen by the build.
std::vector<DevicePortRigFactory> SystemDevicePortRigFactories();

}  // namespace palvo::test
