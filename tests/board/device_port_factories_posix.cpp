#include "tests/board/device_port_factories.h"

namespace palvo::test {

// No board driver is built on POSIX systems yet: the simulated board is the
// only port.
std::vector<DevicePortRigFactory> SystemDevicePortRigFactories() { return {}; }

}  // namespace palvo::test
