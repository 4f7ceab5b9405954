/*
 * Checks that a device port can be registered under a name and then created by it, and that the
 * table of built-in ports agrees with that registry. Registered names outlast the call that adds
 * them, so the tests use names starting with "test-" for their own entries and leave "sim" to the
 * real board. TaggedPort carries a number that tells which factory ran, while the built-in ports
 * are compared by their dynamic type.
 */
#include "platform/device_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <typeinfo>

#include "board/builtin_ports.h"
#include "board/sim_board.h"

namespace palvo {
namespace {

// A port that only tells which factory made it.
class TaggedPort : public DevicePort {
 public:
  // The tag is the sole thing these tests look at; the other methods refuse or do nothing, just
  // enough to make the class concrete.
  explicit TaggedPort(int tag) : tag(tag) {}
  DeviceHandle Open(const std::string&) override { return kInvalidDevice; }
  bool BulkWrite(DeviceHandle, std::uint32_t, const std::uint8_t*,
                 std::uint32_t, std::uint32_t*) override {
    return false;
  }
  bool BulkRead(DeviceHandle, std::uint32_t, std::uint8_t*, std::uint32_t,
                std::uint32_t*) override {
    return false;
  }
  void Close(DeviceHandle) override {}
  void Sleep(std::uint32_t) override {}
  int tag;
};

// Gives -1 for a null pointer as well as for a port of another type, so a failed creation cannot
// pass for one of the tags 1 to 3.
int TagOf(const std::unique_ptr<DevicePort>& port) {
  auto* tagged = dynamic_cast<TaggedPort*>(port.get());
  return tagged ? tagged->tag : -1;
}

TEST(DevicePortRegistry, CreatesByNameAndALaterRegistrationReplaces) {
  RegisterDevicePort("test-zeta", [] { return std::make_unique<TaggedPort>(1); });
  RegisterDevicePort("test-alpha", [] { return std::make_unique<TaggedPort>(2); });
  EXPECT_EQ(TagOf(CreateDevicePort("test-zeta")), 1);
  EXPECT_EQ(TagOf(CreateDevicePort("test-alpha")), 2);
  RegisterDevicePort("test-zeta", [] { return std::make_unique<TaggedPort>(3); });
  EXPECT_EQ(TagOf(CreateDevicePort("test-zeta")), 3);

  EXPECT_EQ(CreateDevicePort("test-missing"), nullptr);
  EXPECT_EQ(CreateDevicePort(""), nullptr);
  // A null factory is accepted at registration, and creation then gives null as for an unknown
  // name.
  RegisterDevicePort("test-empty", nullptr);
  EXPECT_EQ(CreateDevicePort("test-empty"), nullptr);

  std::vector<std::string> names = DevicePortNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Registered twice above but listed once: the later factory took the place of the first.
  EXPECT_EQ(std::count(names.begin(), names.end(), "test-zeta"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "test-alpha"), 1);
}

TEST(DevicePortRegistry, SimIsTheSimulatedBoardAndEachCreationIsFresh) {
  RegisterSimBoard();
  std::vector<std::string> names = DevicePortNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "sim"), names.end());

  std::unique_ptr<DevicePort> first = CreateDevicePort("sim");
  std::unique_ptr<DevicePort> second = CreateDevicePort("sim");
  // These checks come first because the static_casts below rely on both ports being SimBoards.
  ASSERT_NE(dynamic_cast<SimBoard*>(first.get()), nullptr);
  ASSERT_NE(dynamic_cast<SimBoard*>(second.get()), nullptr);
  DeviceHandle h = first->Open(SimBoard::DevicePath(0));
  ASSERT_NE(h, kInvalidDevice);
  const std::uint8_t ping[] = {'\\', 'B', 'K', '\\', '\\'};
  std::uint32_t transferred = 0;
  ASSERT_TRUE(first->BulkWrite(h, kCommandPipe, ping, 5, &transferred));
  EXPECT_EQ(static_cast<SimBoard*>(first.get())->PingCount(), 1);
  // The ping went to the first board alone, so the two creations share no state.
  EXPECT_EQ(static_cast<SimBoard*>(second.get())->PingCount(), 0);
}

TEST(BuiltinPorts, EachIsRegisteredUnderItsNameAndTheDefaultIsOne) {
  RegisterBuiltinPorts();
  std::set<std::string> names;
  for (const BuiltinPort& port : BuiltinPorts()) {
    SCOPED_TRACE(port.name);
    EXPECT_TRUE(names.insert(port.name).second) << "listed twice";
    // The name gives the kind of port the row makes.
    std::unique_ptr<DevicePort> own = port.create();
    std::unique_ptr<DevicePort> registered = CreateDevicePort(port.name);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(registered, nullptr);
    // typeid needs the object itself, not the pointer, to give the dynamic type; plain references
    // keep the unique_ptr dereference out of the typeid expression.
    const DevicePort& a = *own;
    const DevicePort& b = *registered;
    EXPECT_EQ(typeid(a), typeid(b));
  }
  EXPECT_EQ(names.count("sim"), 1u);
  EXPECT_NE(dynamic_cast<SimBoard*>(CreateDevicePort("sim").get()), nullptr);

  // Without PALVO_BOARD the default is built in; a name from the variable is
  // the caller's to check.
  std::string origin;
  const std::string name = DefaultBoardName(&origin);
  // `origin` tells where the name came from. If the environment variable supplied it, the name may
  // be one that is not built in, so nothing is asserted.
  if (origin != kBoardVariable) {
    EXPECT_EQ(origin, "default");
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

}  // namespace
}  // namespace palvo
