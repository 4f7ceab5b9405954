// The built-in device ports on Windows and the default board: the driver
// unless PALVO_BOARD names another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "board/builtin_ports.h"
#include "platform/device_port.h"
#include "platform/win32/ezusb_port.h"

namespace palvo::test {
namespace {

// Sets PALVO_BOARD (or removes it, for nullopt) and restores what the
// process had before.
class BoardVariable {
 public:
  explicit BoardVariable(std::optional<std::string> value) {
    if (const char* old = std::getenv(kBoardVariable)) saved = old;
    Set(value);
  }
  ~BoardVariable() { Set(saved); }

 private:
  // The C runtime's own copy of the environment is what getenv reads.
  static void Set(const std::optional<std::string>& value) {
    _putenv_s(kBoardVariable, value ? value->c_str() : "");
  }
  std::optional<std::string> saved;
};

TEST(WindowsBoardChoice, TheDriverUnlessTheVariableNamesAnother) {
  struct Case {
    std::optional<std::string> variable;
    std::string name;
    std::string origin;
  };
  const Case cases[] = {
      {std::nullopt, "ezusb", "default"},
      {"", "ezusb", "default"},
      {"sim", "sim", "PALVO_BOARD"},
      {"ezusb", "ezusb", "PALVO_BOARD"},
      {"no-such-board", "no-such-board", "PALVO_BOARD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    BoardVariable set(c.variable);
    std::string origin;
    EXPECT_EQ(DefaultBoardName(&origin), c.name);
    EXPECT_EQ(origin, c.origin);
  }
}

TEST(WindowsBoardChoice, BothPortsAreRegistered) {
  RegisterBuiltinPorts();
  const auto names = DevicePortNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "ezusb"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "sim"), names.end());
  auto port = CreateDevicePort("ezusb");
  EXPECT_NE(dynamic_cast<EzusbPort*>(port.get()), nullptr);
}

}  // namespace
}  // namespace palvo::test
