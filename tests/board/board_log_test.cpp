// The simulated board's command log file (PALVO_BOARD_LOG): what a rehearsal
// outside the test process, such as a host that loads the module, reads back.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/builtin_ports.h"
#include "board/sim_board.h"
#include "tests/smoke/process_environment.h"
#include "tests/support/temp_dir.h"

namespace palvo {
namespace {

// The "sim" row of the built-in ports: the port a front end gets by name.
std::unique_ptr<DevicePort> CreateSimPort() {
  for (const BuiltinPort& port : BuiltinPorts()) {
    if (std::string(port.name) == "sim") return port.create();
  }
  return nullptr;
}

std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BoardLogTest : public ::testing::Test {
 protected:
  void TearDown() override { SetProcessEnvironment(kBoardLogVariable, ""); }

  // Sends each request on the command pipe of a fresh "sim" port, then
  // closes it (which ends a command still waiting for its bytes).
  static void Send(const std::vector<std::vector<std::uint8_t>>& requests) {
    std::unique_ptr<DevicePort> port = CreateSimPort();
    ASSERT_NE(port, nullptr);
    const DeviceHandle handle = port->Open(SimBoard::DevicePath(0));
    ASSERT_NE(handle, kInvalidDevice);
    for (const std::vector<std::uint8_t>& bytes : requests) {
      std::uint32_t transferred = 0;
      EXPECT_TRUE(port->BulkWrite(handle, kCommandPipe, bytes.data(),
                                  static_cast<std::uint32_t>(bytes.size()), &transferred));
    }
    port->Close(handle);
  }

  static std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }

  test::TempDir dir;
};

// Each kind of entry has its own line: commands as they are, a register write
// with its raw bytes in hexadecimal, refused commands and stray bytes marked
// with the board's reason. Lines are appended, so two boards share one file.
TEST_F(BoardLogTest, EveryCommandIsOneLineInTheOrderTheBoardReceivedIt) {
  const std::filesystem::path file = dir.Path() / "board.log";
  ASSERT_TRUE(SetProcessEnvironment(kBoardLogVariable, file.string()));
  std::vector<std::uint8_t> raw(23, 0x00);
  raw[0] = 0xA5;
  raw[22] = 0x0F;
  Send({Bytes("\\BK\\\\\\MX\\P\\1\\"), Bytes("3\\\\"), Bytes("\\MX\\U\\23\\\\"), raw,
        Bytes("\\MX\\U\\0\\\\"), Bytes("stray"), Bytes("\\MX\\P\\2\\4")});
  Send({Bytes("\\BK\\\\")});

  const std::vector<std::string> lines = Lines(file);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "\\BK\\\\");
  EXPECT_EQ(lines[1], "\\MX\\P\\1\\3\\\\") << "one command split over two requests";
  EXPECT_EQ(lines[2], "\\MX\\U\\23\\\\ A5" + std::string(42, '0') + "0F");
  struct Marked {
    std::size_t line;
    std::string prefix;
  };
  for (const Marked& m : {Marked{3, "rejected \\MX\\U\\0\\\\ ("}, Marked{4, "garbage stray"},
                          Marked{5, "garbage \\MX\\P\\2\\4 ("}}) {
    SCOPED_TRACE(lines[m.line]);
    EXPECT_EQ(lines[m.line].rfind(m.prefix, 0), 0u);
    EXPECT_EQ(lines[m.line].back(), ')');
    EXPECT_GT(lines[m.line].size(), lines[m.line].find('(') + 2) << "a reason is given";
  }
  EXPECT_EQ(lines[6], "\\BK\\\\") << "the second board appends";
}

TEST_F(BoardLogTest, WithoutAUsableFileTheBoardWorksUnlogged) {
  const std::filesystem::path missing = dir.Path() / "no such folder" / "board.log";
  for (const std::string& value : {std::string(), missing.string()}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(SetProcessEnvironment(kBoardLogVariable, value));
    std::unique_ptr<DevicePort> port = CreateSimPort();
    ASSERT_NE(port, nullptr);
    const DeviceHandle handle = port->Open(SimBoard::DevicePath(0));
    ASSERT_NE(handle, kInvalidDevice);
    const std::vector<std::uint8_t> ping = Bytes("\\BK\\\\");
    std::uint32_t transferred = 0;
    EXPECT_TRUE(port->BulkWrite(handle, kCommandPipe, ping.data(),
                                static_cast<std::uint32_t>(ping.size()), &transferred));
    EXPECT_EQ(transferred, ping.size());
    EXPECT_EQ(static_cast<SimBoard*>(port.get())->PingCount(), 1);
    port->Close(handle);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
}  // namespace palvo
