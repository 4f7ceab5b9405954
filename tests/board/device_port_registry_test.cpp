#include "platform/device_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "board/sim_board.h"

namespace palvo {
namespace {

// A port that only tells which factory made it.
class TaggedPort : public DevicePort {
 public:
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
  RegisterDevicePort("test-empty", nullptr);
  EXPECT_EQ(CreateDevicePort("test-empty"), nullptr);

  std::vector<std::string> names = DevicePortNames();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "test-zeta"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "test-alpha"), 1);
}

TEST(DevicePortRegistry, SimIsTheSimulatedBoardAndEachCreationIsFresh) {
  RegisterSimBoard();
  std::vector<std::string> names = DevicePortNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "sim"), names.end());

  std::unique_ptr<DevicePort> first = CreateDevicePort("sim");
  std::unique_ptr<DevicePort> second = CreateDevicePort("sim");
  ASSERT_NE(dynamic_cast<SimBoard*>(first.get()), nullptr);
  ASSERT_NE(dynamic_cast<SimBoard*>(second.get()), nullptr);
  DeviceHandle h = first->Open(SimBoard::DevicePath(0));
  ASSERT_NE(h, kInvalidDevice);
  const std::uint8_t ping[] = {'\\', 'B', 'K', '\\', '\\'};
  std::uint32_t transferred = 0;
  ASSERT_TRUE(first->BulkWrite(h, kCommandPipe, ping, 5, &transferred));
  EXPECT_EQ(static_cast<SimBoard*>(first.get())->PingCount(), 1);
  EXPECT_EQ(static_cast<SimBoard*>(second.get())->PingCount(), 0);
}

}  // namespace
}  // namespace palvo
