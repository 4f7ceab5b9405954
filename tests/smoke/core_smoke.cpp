// core_smoke: a plain program that exercises the portable core the same way on
// Linux and on Windows (run under Wine by the cross builds): settings archive,
// registry, the simulated board through the device port and the mixer on it,
// so that a platform difference shows up as a failed run rather than as a
// field report.
//
// Prints one "core_smoke: FAILED: ..." line per failed check and exits 1, or
// prints "core_smoke: ok" and exits 0. It needs nothing but a writable
// temporary directory; the registry is pointed at a scratch folder inside it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "board/sim_board.h"
#include "model/mixer.h"
#include "panel/panel_commands.h"
#include "tests/support/startup_traffic.h"
#include "platform/archive.h"
#include "platform/device_port.h"
#include "platform/registry.h"
#include "platform/scratch_registry.h"
#include "process_environment.h"

namespace palvo {
namespace {

int failures = 0;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "core_smoke: FAILED: %s\n", what);
    ++failures;
  }
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// More than one buffer's worth, so that writing and reading cross a refill.
constexpr std::size_t kPayloadSize = Archive::kBufferSize + 904;

void CheckArchive(const std::filesystem::path& scratch) {
  const std::string path = (scratch / "settings.bin").string();
  const std::vector<std::uint8_t> payload = Pattern(kPayloadSize);

  std::unique_ptr<Archive> out = Archive::Open(path, Archive::Mode::Write);
  Check(out != nullptr, "archive opens for writing");
  if (!out) return;
  Check(Archive::Open(path, Archive::Mode::Read) == nullptr,
        "a second open of an archive being written fails");
  Check(out->WriteU8(0x5A), "archive WriteU8");
  Check(out->WriteU16(0x1234), "archive WriteU16");
  Check(out->WriteI32(-2), "archive WriteI32");
  Check(out->WriteU32(0xA1B2C3D4u), "archive WriteU32");
  Check(out->Write(payload.data(), payload.size()), "archive Write of a large block");
  Check(out->Close(), "archive Close after writing");
  out.reset();

  // The bytes on disk are little-endian whatever the host.
  std::ifstream raw(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(raw),
                                        std::istreambuf_iterator<char>()};
  const std::uint8_t head[] = {0x5A, 0x34, 0x12, 0xFE, 0xFF, 0xFF,
                               0xFF, 0xD4, 0xC3, 0xB2, 0xA1};
  Check(bytes.size() == sizeof head + kPayloadSize, "archive file has every byte written");
  Check(bytes.size() >= sizeof head && std::memcmp(bytes.data(), head, sizeof head) == 0,
        "archive file is little-endian");
  raw.close();

  std::unique_ptr<Archive> in = Archive::Open(path, Archive::Mode::Read);
  Check(in != nullptr, "archive opens for reading");
  if (!in) return;
  std::uint8_t peeked[Archive::kMaxLookAhead] = {};
  Check(in->Peek(peeked, sizeof peeked) && std::memcmp(peeked, head, sizeof peeked) == 0,
        "archive Peek shows the next bytes");
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::int32_t i32 = 0;
  std::uint32_t u32 = 0;
  Check(in->ReadU8(&u8) && u8 == 0x5A, "archive ReadU8 after Peek");
  Check(in->ReadU16(&u16) && u16 == 0x1234, "archive ReadU16");
  Check(in->ReadI32(&i32) && i32 == -2, "archive ReadI32");
  Check(in->ReadU32(&u32) && u32 == 0xA1B2C3D4u, "archive ReadU32");
  std::vector<std::uint8_t> back(kPayloadSize);
  Check(in->Read(back.data(), back.size()) && back == payload, "archive Read of a large block");
  u8 = 0x77;
  Check(!in->ReadU8(&u8) && u8 == 0x77, "archive read past the end fails, output untouched");
  Check(in->Failed(), "archive reports the failed read");
  in.reset();

  std::string error;
  Check(Archive::Open((scratch / "missing.bin").string(), Archive::Mode::Read, &error) == nullptr,
        "archive open of a missing file fails");
  Check(!error.empty(), "archive open of a missing file gives a reason");
}

void CheckRegistry() {
  Registry& registry = SystemRegistry();
  const char* const path = "Software\\Orvane\\Palvo\\Smoke";

  RegKey key = kInvalidRegKey;
  bool created = false;
  Check(registry.CreateKey(kHkeyCurrentUser, path, kRegOptionNonVolatile, &key, &created) ==
            RegStatus::Ok,
        "registry CreateKey under HKEY_CURRENT_USER");
  if (key == kInvalidRegKey) return;
  Check(created, "registry CreateKey reports a new key");

  const std::uint32_t version = 0x301;
  const char label[] = "Output 1";
  Check(registry.SetValue(key, "Version", RegType::Dword, &version, sizeof version) ==
            RegStatus::Ok,
        "registry SetValue DWORD");
  Check(registry.SetValue(key, "Label", RegType::String, label, sizeof label) == RegStatus::Ok,
        "registry SetValue string");
  Check(registry.CloseKey(key) == RegStatus::Ok, "registry CloseKey");

  key = kInvalidRegKey;
  Check(registry.OpenKey(kHkeyCurrentUser, "software\\ORVANE\\palvo\\smoke", 0, &key) ==
            RegStatus::Ok,
        "registry OpenKey ignores case");
  if (key == kInvalidRegKey) return;

  RegType type = RegType::None;
  std::uint32_t dword = 0;
  std::uint32_t size = sizeof dword;
  Check(registry.QueryValue(key, "version", &type, &dword, &size) == RegStatus::Ok &&
            type == RegType::Dword && size == sizeof dword && dword == version,
        "registry DWORD reads back");

  // A string's size counts its terminating zero, as on Windows.
  size = 0;
  Check(registry.QueryValue(key, "Label", &type, nullptr, &size) == RegStatus::Ok &&
            type == RegType::String && size == sizeof label,
        "registry string size includes the terminator");
  char small[4] = {'x', 'x', 'x', 'x'};
  size = sizeof small;
  Check(registry.QueryValue(key, "Label", &type, small, &size) == RegStatus::MoreData &&
            size == sizeof label && std::memcmp(small, "xxxx", 4) == 0,
        "registry short buffer gives MoreData and stays untouched");
  char text[64] = {};
  size = sizeof text;
  Check(registry.QueryValue(key, "Label", &type, text, &size) == RegStatus::Ok &&
            size == sizeof label && std::strcmp(text, label) == 0,
        "registry string reads back");
  size = sizeof dword;
  Check(registry.QueryValue(key, "Missing", &type, &dword, &size) == RegStatus::NotFound,
        "registry missing value is NotFound");
  Check(registry.CloseKey(key) == RegStatus::Ok, "registry CloseKey after reading");

  // The per-machine hive is only ever opened, so a fresh one has no such key.
  RegKey machine = kInvalidRegKey;
  Check(registry.OpenKey(kHkeyLocalMachine, path, 0, &machine) == RegStatus::NotFound,
        "registry HKEY_LOCAL_MACHINE key is absent, not created");
  if (machine != kInvalidRegKey) registry.CloseKey(machine);
}

// The simulated board, reached by name as the front end reaches it: a register
// count request on the command pipe is answered on the reply pipe.
void CheckDevicePorts() {
  Check(CreateDevicePort("no-such-port") == nullptr, "an unknown device port name gives no port");
  RegisterSimBoard();
  std::unique_ptr<DevicePort> port = CreateDevicePort("sim");
  Check(port != nullptr, "device port \"sim\" is registered");
  if (!port) return;
  Check(port->Open(SimBoard::DevicePath(1)) == kInvalidDevice, "sim board has no device 1");
  const DeviceHandle handle = port->Open(SimBoard::DevicePath(0));
  Check(handle != kInvalidDevice, "sim board opens device 0");
  if (handle == kInvalidDevice) return;

  const std::string request = "\\MX\\D\\\\";
  std::uint32_t transferred = 0;
  Check(port->BulkWrite(handle, kCommandPipe,
                        reinterpret_cast<const std::uint8_t*>(request.data()),
                        static_cast<std::uint32_t>(request.size()), &transferred) &&
            transferred == request.size(),
        "sim board takes a register count request");
  std::uint8_t reply[4] = {};
  transferred = 0;
  Check(port->BulkRead(handle, kReplyPipe, reply, sizeof reply, &transferred) &&
            transferred == sizeof reply,
        "sim board answers on the reply pipe");
  const std::uint32_t count = reply[0] | (reply[1] << 8) | (reply[2] << 16) |
                              (std::uint32_t(reply[3]) << 24);
  Check(count == kSimRegisterBlockSize, "sim board reports its register count little-endian");
  port->Close(handle);
}


// The mixer itself: its start-up sequence on the simulated board, one edit
// going out as one burst, a settings file written and read back, and the
// shutdown as the last command.
void CheckMixer(const std::filesystem::path& scratch) {
  SimBoard board;
  const std::vector<std::string>& startup = test::DefaultStartupTraffic();
  const std::string file = (scratch / "show.pvs").string();
  {
    CVelMixer mixer(nullptr, &board);
    Check(board.CommandTexts() == startup, "mixer start-up sends the eight default commands");
    board.ClearLog();
    PanelCommands panel(mixer);
    Check(panel.SetLevel(1, 2, 50), "mixer takes a level");
    std::vector<std::string> sent = board.CommandTexts();
    Check(sent.size() == 6 && sent[0] == "\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\127\\255\\255\\255\\\\",
          "a level of 50 % goes out as 127 in one burst");
    Check(panel.ChooseEffect(kEffectFade) && mixer.SaveSettings(file), "settings file written");
    Check(std::filesystem::file_size(file) == 27 + 15 + 276, "settings file has its full size");
    Check(panel.ChooseEffect(kEffectCut), "effect back to Cut");
    Check(mixer.LoadSettings(file) && mixer.transition.GetEffect() == kEffectFade &&
              mixer.transition.GetDuration() == 30,
          "settings file read back");
    Check(mixer.RegisterLinkKey(), "registry link key registered");
    board.ClearLog();
  }
  std::vector<std::string> last = board.CommandTexts();
  Check(last.size() == 1 && last[0] == "\\MX\\C\\S\\\\", "mixer shuts the board down last");
}

}  // namespace

// Every check of the portable core; true when all passed. `scratch` is an empty
// directory the checks may fill; the registry already points into it.
bool RunCoreChecks(const std::filesystem::path& scratch) {
  CheckArchive(scratch);
  CheckRegistry();
  CheckDevicePorts();
  CheckMixer(scratch);
  return failures == 0;
}

}  // namespace palvo

int main() {
  std::error_code ec;
  const palvo::ScratchDirectory scratch("palvo-core-smoke", {}, ec);
  if (ec || !std::filesystem::create_directory(scratch / "registry", ec)) {
    std::fprintf(stderr, "core_smoke: FAILED: cannot create a scratch directory\n");
    return 1;
  }
  bool ok = palvo::SetProcessEnvironment("PALVO_REGISTRY_DIR", (scratch / "registry").string());
  if (!ok) std::fprintf(stderr, "core_smoke: FAILED: cannot set PALVO_REGISTRY_DIR\n");
  ok = palvo::RunCoreChecks(scratch.Path()) && ok;
  if (!ok) return 1;
  std::printf("core_smoke: ok\n");
  return 0;
}
