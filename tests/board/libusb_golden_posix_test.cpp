// The command line's golden scripts, run end to end over the libusb port and a
// board on the emulated USB bus: the board's traffic, printed as `palvo run`
// prints it, is the recorded traffic of the simulated board, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "board/libusb_port_posix.h"
#include "cli/traffic.h"
#include "model/mixer.h"
#include "platform/file_registry.h"
#include "statements/line_output.h"
#include "statements/registry_setup.h"
#include "statements/scene_session.h"
#include "statements/script.h"
#include "tests/board/usb_testbed_posix.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

class GoldenOverUsb : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenOverUsb, TheBoardReceivesWhatTheSimulatedBoardReceives) {
  const std::filesystem::path golden = PALVO_GOLDEN_DIR;
  const std::string name = GetParam();
  TempDir work;
  const std::string dir = work.Path().string();
  std::string script = ReadFile(golden / (name + ".txt"));
  std::string expected = ReadFile(golden / (name + ".expected"));
  ASSERT_FALSE(expected.empty());
  ReplaceAll(&script, "@WORK@", dir);
  ReplaceAll(&expected, "@WORK@", dir);

  // As `palvo --registry DIR run FILE` runs it, with the board on the bus.
  auto paths = FileRegistry::PathsInDirectory(work.Path() / "registry");
  FileRegistry registry(paths.user, paths.machine);
  Registry* previous = InstallRegistry(&registry);
  UsbTestbed bed;
  ASSERT_EQ(bed.Problem(), "");
  const int board = bed.Add(BoardAt(1, {1}, 2));
  std::ostringstream printed;
  std::ostringstream messages;
  int status = -1;
  {
    LibusbPort port;
    LineOutput out(printed);
    TrafficPrinter traffic(bed.Sim(board), false, out);
    CVelMixer mixer(nullptr, &port);
    SceneSession scene(mixer);
    ScriptRunner::Settings settings;
    settings.registryFiles = RegistryFiles(work.Path() / "registry");
    ScriptRunner runner(mixer, &bed.Sim(board), out, messages, &scene, settings);
    std::istringstream lines(script);
    status = runner.RunStream(lines, name + ".txt");
  }
  InstallRegistry(previous);
  EXPECT_EQ(status, 0) << messages.str();
  EXPECT_EQ(printed.str(), expected);
  // Every byte the board took came over the bus.
  EXPECT_EQ(bed.Received(), bed.Sim(board).ReceivedBytes());
}

INSTANTIATE_TEST_SUITE_P(Scripts, GoldenOverUsb, ::testing::Values("startup", "show", "scene"));

}  // namespace
}  // namespace palvo::test
