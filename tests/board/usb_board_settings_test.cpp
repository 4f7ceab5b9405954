// The libusb port's settings: identifiers, interface, endpoint addresses and
// time-out from the environment and the command line, and what a bad value
// does (the default stays, the first problem is said).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "board/usb_board_settings.h"
#include "tests/smoke/process_environment.h"

namespace palvo {
namespace {

// Each row is parsed, and a row that parses is also formatted and parsed again, so FormatUsbId
// must keep to a form ParseUsbId accepts. The rows fix the grammar: two hexadecimal halves of at
// most 16 bits, each with an optional 0x in either case, and no sign, space or third part. So
// 1d6b:2 gives the product 0x0002, while 10000:1 is refused because its vendor needs 17 bits.
TEST(UsbIdText, ReadsVendorAndProductInHexadecimal) {
  const struct {
    const char* text;
    std::optional<UsbId> id;
  } cases[] = {
      {"0547:2131", UsbId{0x0547, 0x2131}},
      {"1d6b:2", UsbId{0x1d6b, 0x0002}},
      {"0xFFFF:0X0", UsbId{0xffff, 0x0000}},
      {"0547", std::nullopt},
      {"0547:", std::nullopt},
      {":2131", std::nullopt},
      {"10000:1", std::nullopt},
      {"0547:2131:1", std::nullopt},
      {"05 47:2131", std::nullopt},
      {"-1:2", std::nullopt},
      {"0x:1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseUsbId(c.text), c.id);
    if (c.id) {
      EXPECT_EQ(ParseUsbId(FormatUsbId(*c.id)), c.id);
    }
  }
  // The round trip alone would let 1d6b:2 pass as output; this pins the padding to four digits.
  EXPECT_EQ(FormatUsbId({0x1d6b, 0x0002}), "1d6b:0002");
}

class UsbSettingsEnvironment : public ::testing::Test {
 protected:
  // The environment and the override belong to the whole process, so a value left by one test
  // would change the defaults the next one checks.
  void TearDown() override {
    for (const char* name : {kUsbIdVariable, kUsbInterfaceVariable, kUsbEndpointsVariable,
                             kUsbTimeoutVariable})
      SetProcessEnvironment(name, "");
    SetUsbIdOverride(std::nullopt);
  }
};

TEST_F(UsbSettingsEnvironment, GoodValuesReplaceTheDefaults) {
  // Starts filled, so that the check below shows that a clean read empties the string.
  std::string problem = "stale";
  UsbBoardSettings s = UsbBoardSettingsFromEnvironment(&problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(s.id, kDefaultUsbId);
  EXPECT_EQ(s.interfaceNumber, 0);
  EXPECT_EQ(s.alternateSetting, 0);
  EXPECT_FALSE(s.commandEndpoint);
  EXPECT_EQ(s.timeoutMs, kDefaultUsbTimeoutMs);

  SetProcessEnvironment(kUsbIdVariable, "1234:abcd");
  SetProcessEnvironment(kUsbInterfaceVariable, "2.1");
  SetProcessEnvironment(kUsbEndpointsVariable, "0x04,0x88");
  SetProcessEnvironment(kUsbTimeoutVariable, "250");
  s = UsbBoardSettingsFromEnvironment(&problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(s.id, (UsbId{0x1234, 0xabcd}));
  EXPECT_EQ(s.interfaceNumber, 2);
  EXPECT_EQ(s.alternateSetting, 1);
  EXPECT_EQ(s.commandEndpoint, std::uint8_t{0x04});
  EXPECT_EQ(s.replyEndpoint, std::uint8_t{0x88});
  EXPECT_EQ(s.timeoutMs, 250u);

  // The command line's identifiers come before the variable's.
  SetUsbIdOverride(UsbId{0x0547, 0x1002});
  // The variable still says 1234:abcd here, so the result shows which source wins; the null
  // argument shows that a caller may decline the problem text.
  EXPECT_EQ(UsbBoardSettingsFromEnvironment(nullptr).id, (UsbId{0x0547, 0x1002}));
}

TEST_F(UsbSettingsEnvironment, ABadValueKeepsTheDefaultAndIsSaid) {
  const struct {
    const char* variable;
    const char* value;
  } cases[] = {
      {kUsbIdVariable, "usb"},
      {kUsbInterfaceVariable, "0.x"},
      {kUsbInterfaceVariable, "256"},
      {kUsbEndpointsVariable, "0x86,0x02"},  // directions swapped
      {kUsbEndpointsVariable, "0x00,0x80"},  // the control endpoint
      {kUsbEndpointsVariable, "0x02"},
      {kUsbEndpointsVariable, "0x12,0x86"},  // not an endpoint address
      {kUsbTimeoutVariable, "0"},
      {kUsbTimeoutVariable, "600001"},
      {kUsbTimeoutVariable, "2s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    SetProcessEnvironment(c.variable, c.value);
    std::string problem;
    const UsbBoardSettings s = UsbBoardSettingsFromEnvironment(&problem);
    // rfind at position 0 matches at the start or not at all, so this is a prefix check: the
    // message must open with the setting as it was given and may end freely.
    EXPECT_EQ(problem.rfind(std::string(c.variable) + "=" + c.value + " is not ", 0), 0u)
        << problem;
    const UsbBoardSettings defaults;
    EXPECT_EQ(s.id, defaults.id);
    EXPECT_EQ(s.interfaceNumber, defaults.interfaceNumber);
    EXPECT_EQ(s.alternateSetting, defaults.alternateSetting);
    EXPECT_EQ(s.commandEndpoint, defaults.commandEndpoint);
    EXPECT_EQ(s.replyEndpoint, defaults.replyEndpoint);
    EXPECT_EQ(s.timeoutMs, defaults.timeoutMs);
    // Without this, a bad value from one row would still be set in the next, whose message could
    // then be about the wrong variable.
    SetProcessEnvironment(c.variable, "");
  }
}

}  // namespace
}  // namespace palvo
