// The libusb port against boards on an emulated USB bus: how pipes become
// endpoints, how boards are numbered, what the link's writes and reads become
// on the bus (chunks, short and zero-byte transfers, the register dialog's
// exchange), a board that stops answering, one unplugged in the middle of a
// write and plugged back, with and without the state resent, and boards that
// are there but cannot be opened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/libusb_port_posix.h"
#include "board/sim_board.h"
#include "dialogs/register_block.h"
#include "model/mixer.h"
#include "tests/board/usb_testbed_posix.h"
#include "tests/smoke/process_environment.h"
#include "tests/support/startup_traffic.h"
#include "tests/support/temp_dir.h"

namespace palvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kTimeoutMs = 150;
const std::string kPing = "\\MX\\K\\\\";

std::string Path(int number) { return SimBoard::DevicePath(number); }

bool Write(DevicePort& port, DeviceHandle h, const std::string& text, std::uint32_t pipe = 3) {
  std::uint32_t transferred = 0;
  return port.BulkWrite(h, pipe, reinterpret_cast<const std::uint8_t*>(text.data()),
                        static_cast<std::uint32_t>(text.size()), &transferred) &&
         transferred == text.size();
}

// A bulk request as the board saw it: direction, asked, moved, whether it
// went through.
struct Request {
  bool write;
  std::uint32_t requested;
  std::uint32_t transferred;
  bool ok;
  bool operator==(const Request&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Request& r) {
  return out << (r.write ? "write " : "read ") << r.transferred << "/" << r.requested
             << (r.ok ? "" : " failed");
}

std::vector<Request> BusRequests(const UsbTestbed& bed) {
  std::vector<Request> requests;
  for (const UrbRecord& u : bed.Urbs())
    requests.push_back({(u.endpoint & 0x80) == 0, u.requested, u.actual, u.status == 0});
  return requests;
}

std::vector<Request> SimRequests(const SimBoard& sim) {
  std::vector<Request> requests;
  for (const SimRequest& r : sim.Requests())
    requests.push_back({r.direction == SimDirection::Write, r.requested, r.transferred, r.ok});
  return requests;
}

UsbBoardSettings FastSettings() {
  UsbBoardSettings settings;
  settings.timeoutMs = kTimeoutMs;
  return settings;
}

class LibusbBoardTest : public ::testing::Test {
 protected:
  void SetUp() override { NewBed(); }
  void TearDown() override {
    mixer.reset();
    port.reset();
    bus.reset();
  }

  // A fresh bus with no board, for a test or a case of a table; the mixer
  // and the port of the earlier one go first (one bus at a time).
  UsbTestbed& NewBed() {
    mixer.reset();
    port.reset();
    bus.reset();
    problems.clear();
    bus = std::make_unique<UsbTestbed>();
    EXPECT_EQ(bus->Problem(), "");
    return *bus;
  }
  UsbTestbed& Bed() { return *bus; }

  LibusbPort& MakePort(UsbBoardSettings settings = FastSettings()) {
    port = std::make_unique<LibusbPort>(settings);
    port->SetProblemSink([this](const std::string& line) { problems.push_back(line); });
    return *port;
  }

  // Waits until the port lists `count` boards (the bus announces plugging
  // and unplugging on a thread of its own).
  void AwaitBoards(std::size_t count) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (port->ListBoards().size() != count && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(port->ListBoards().size(), count);
  }

  TempRegistry registry;
  std::unique_ptr<UsbTestbed> bus;
  std::unique_ptr<LibusbPort> port;
  std::unique_ptr<CVelMixer> mixer;
  Texts problems;
};

TEST_F(LibusbBoardTest, PipesAreTheAlternateSettingsEndpointsInDescriptorOrder) {
  struct Case {
    const char* name;
    int alternate;
    std::optional<std::uint8_t> command, reply;  // settings and board alike
    std::uint8_t expectCommand, expectReply;
  };
  const Case cases[] = {
      {"setting 0: 4th and 12th endpoints", 0, {}, {}, kBoardEndpoints[3], kBoardEndpoints[11]},
      {"setting 1: its own 4th and 12th", 1, {}, {}, kBoardEndpointsAlt1[3],
       kBoardEndpointsAlt1[11]},
      {"addresses named in the settings", 0, 0x01, 0x81, 0x01, 0x81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewBed();
    EmulatedBoard emulated = BoardAt(1, {1}, 2);
    emulated.commandEndpoint = c.command;
    emulated.replyEndpoint = c.reply;
    Bed().Add(emulated);
    UsbBoardSettings settings = FastSettings();
    settings.alternateSetting = c.alternate;
    settings.commandEndpoint = c.command;
    settings.replyEndpoint = c.reply;
    LibusbPort& p = MakePort(settings);
    const DeviceHandle h = p.Open(Path(0));
    ASSERT_NE(h, kInvalidDevice);
    EXPECT_EQ(Bed().AlternateSetting(0), c.alternate);
    Bed().Sim(0).SetRegisterBlock(Bytes(23, 0x5A));
    ASSERT_TRUE(Write(p, h, "\\MX\\D\\\\"));
    std::uint8_t count[4] = {};
    std::uint32_t transferred = 0;
    ASSERT_TRUE(p.BulkRead(h, kReplyPipe, count, 4, &transferred));
    EXPECT_EQ(transferred, 4u);
    EXPECT_EQ(count[0], 23);
    const std::vector<UrbRecord> urbs = Bed().Urbs();
    ASSERT_EQ(urbs.size(), 2u);
    EXPECT_EQ(urbs[0].endpoint, c.expectCommand);
    EXPECT_EQ(urbs[1].endpoint, c.expectReply);
    p.Close(h);
  }
}

TEST_F(LibusbBoardTest, SettingsThatDoNotFitTheBoardAreReportedAndOpenNothing) {
  struct Case {
    const char* name;
    std::function<void(UsbBoardSettings&)> set;
    const char* problem;
  };
  const Case cases[] = {
      {"an interface it lacks", [](UsbBoardSettings& s) { s.interfaceNumber = 1; },
       "it has no interface 1 with alternate setting 0"},
      {"an alternate setting it lacks", [](UsbBoardSettings& s) { s.alternateSetting = 2; },
       "it has no interface 0 with alternate setting 2"},
      {"commands to an IN endpoint",
       [](UsbBoardSettings& s) {
         s.commandEndpoint = 0x81;
         s.replyEndpoint = 0x86;
       },
       "pipe 3 of interface 0.0 is the IN endpoint 0x81; commands need an OUT endpoint"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewBed().Add(BoardAt(1, {1}, 2));
    UsbBoardSettings settings = FastSettings();
    c.set(settings);
    LibusbPort& p = MakePort(settings);
    EXPECT_EQ(p.Open(Path(0)), kInvalidDevice);
    EXPECT_EQ(p.Open(Path(0)), kInvalidDevice);
    ASSERT_EQ(problems.size(), 1u);  // said once
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    EXPECT_EQ(Bed().ClaimsHeld(), 0);
    EXPECT_TRUE(Bed().Urbs().empty());
  }
}

TEST_F(LibusbBoardTest, BoardsAreNumberedByBusThenHubPortThenAddress) {
  // Plugged in scrambled, with a device of other identifiers among them.
  const int late = Bed().Add(BoardAt(1, {4}, 2));
  const int first = Bed().Add(BoardAt(1, {2}, 7));
  EmulatedBoard other = BoardAt(1, {3}, 5);
  other.id = {0x1234, 0x5678};
  Bed().Add(other);
  EmulatedBoard onBus2 = BoardAt(2, {1}, 3);
  onBus2.serial = "MX-0042";
  const int second = Bed().Add(onBus2);
  (void)second;
  LibusbPort& p = MakePort();

  const int expected[] = {first, late, 3};
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const DeviceHandle h = p.Open(Path(n));
    ASSERT_NE(h, kInvalidDevice);
    ASSERT_TRUE(Write(p, h, kPing));
    EXPECT_EQ(Bed().Urbs().back().board, expected[n]);
    p.Close(h);
  }
  EXPECT_EQ(p.Open(Path(3)), kInvalidDevice);

  const std::vector<UsbBoardInfo> boards = p.ListBoards();
  ASSERT_EQ(boards.size(), 3u);
  EXPECT_EQ(boards[0].portPath, "1-2");
  EXPECT_EQ(boards[1].portPath, "1-4");
  EXPECT_EQ(boards[2].portPath, "2-1");
  EXPECT_EQ(boards[2].address, 3);
  EXPECT_EQ(boards[2].serial, "MX-0042");
  EXPECT_EQ(boards[0].serial, "");
  for (const UsbBoardInfo& b : boards) EXPECT_TRUE(b.canOpen) << b.portPath << ": " << b.problem;
  EXPECT_EQ(Bed().ClaimsHeld(), 0);
  EXPECT_TRUE(problems.empty());
}

// The same operations on the mixer over the simulated board and over the
// emulated bus: the board sees the same requests, byte counts included.
class SameRequestsTest : public LibusbBoardTest {
 protected:
  void Compare(const std::function<void(CVelMixer&)>& operate) {
    SimBoard sim;
    {
      TempRegistry simRegistry;
      CVelMixer direct(nullptr, &sim);
      operate(direct);
    }
    Bed().Add(BoardAt(1, {1}, 2));
    MakePort();
    {
      CVelMixer overUsb(nullptr, port.get());
      operate(overUsb);
    }
    EXPECT_EQ(BusRequests(Bed()), SimRequests(sim));
    EXPECT_EQ(Bed().Sim(0).CommandTexts(), sim.CommandTexts());
    EXPECT_FALSE(Bed().Sim(0).CommandTexts().empty());
  }
};

TEST_F(SameRequestsTest, WritesWithTheLimitOnGoOneRequestPerChunk) {
  Compare([](CVelMixer& m) {
    m.GetUSBLimits()->SetLimitEnabled(true);
    m.GetUSBLimits()->SetBlockSize(16);
    m.GetUSBLimits()->SetDelay(0);
    m.GetSyncGen()->SetGenlock(2);
  });
  std::size_t chunked = 0;
  for (const UrbRecord& u : Bed().Urbs()) {
    if (u.endpoint & 0x80) continue;
    if (u.requested == 16) ++chunked;
  }
  EXPECT_GE(chunked, 3u);  // the video setup (two) and the HD setup (one)
}

TEST_F(SameRequestsTest, TheRegisterBlockIsReadAsItsCountThenTheBlock) {
  Bytes block(23);
  for (int i = 0; i < 23; ++i) block[i] = static_cast<std::uint8_t>(0x30 + i);
  Compare([&](CVelMixer& m) {
    if (auto* sim = dynamic_cast<SimBoard*>(m.GetLink()->GetPort())) sim->SetRegisterBlock(block);
    else Bed().Sim(0).SetRegisterBlock(block);
    RegisterBlock read{};
    ASSERT_EQ(ReadRegisterBlock(&m.link, &read), RegisterReadResult::Ok);
    EXPECT_EQ(Bytes(read.begin(), read.end()), block);
  });
  std::vector<std::uint32_t> reads;
  for (const UrbRecord& u : Bed().Urbs())
    if (u.endpoint & 0x80) reads.push_back(u.actual);
  EXPECT_EQ(reads, (std::vector<std::uint32_t>{4, 23}));
}

// What a short or an empty transfer does to the link's write and read.
TEST_F(LibusbBoardTest, ShortTransfersAreCompletedAndEmptyOnesFail) {
  Bed().Add(BoardAt(1, {1}, 2));
  LibusbPort& p = MakePort();
  mixer = std::make_unique<CVelMixer>(nullptr, &p);
  CVelMixerUSB& link = mixer->link;
  ASSERT_TRUE(link.IsOpen(-1));
  const std::size_t before = Bed().Urbs().size();

  // Short write: the rest goes in the next request.
  Bed().LimitNextRequest(3);
  EXPECT_TRUE(link.SendText(kPing.c_str()));
  std::vector<UrbRecord> urbs = Bed().Urbs();
  ASSERT_EQ(urbs.size(), before + 2);
  EXPECT_EQ(urbs[before].actual, 3u);
  EXPECT_EQ(urbs[before + 1].requested, kPing.size() - 3);
  EXPECT_EQ(Bed().Sim(0).CommandTexts().back(), kPing);

  // Short read: the link asks again for what is missing.
  {
    auto exchange = link.LockExchange();
    ASSERT_TRUE(link.SendText("\\MX\\D\\\\"));
    Bed().LimitNextRequest(1);
    std::uint8_t count[4] = {};
    EXPECT_TRUE(link.Read(count, 4));
    EXPECT_EQ(count[0], kSimRegisterBlockSize);
    urbs = Bed().Urbs();
    EXPECT_EQ(urbs[urbs.size() - 2].actual, 1u);
    EXPECT_EQ(urbs.back().actual, 3u);
  }

  // Empty read: a failed read; the link stays open.
  {
    auto exchange = link.LockExchange();
    ASSERT_TRUE(link.SendText("\\MX\\D\\\\"));
    Bed().LimitNextRequest(0);
    std::uint8_t count[4] = {};
    EXPECT_FALSE(link.Read(count, 4));
    EXPECT_TRUE(link.IsOpen(-1));
    EXPECT_TRUE(link.Read(count, 4));  // the reply is still there
  }

  // Empty write: a failed write, the link closes; the next write opens the
  // board again and goes through.
  Bed().LimitNextRequest(0);
  EXPECT_FALSE(link.SendText(kPing.c_str()));
  EXPECT_FALSE(link.IsOpen(-1));
  EXPECT_EQ(Bed().ClaimsHeld(), 0);
  EXPECT_TRUE(link.SendText(kPing.c_str()));
  EXPECT_TRUE(link.IsOpen(-1));
  EXPECT_EQ(Bed().ClaimsHeld(), 1);
}

TEST_F(LibusbBoardTest, ABoardThatStopsAnsweringFailsTheRequestAfterTheTimeOut) {
  Bed().Add(BoardAt(1, {1}, 2));
  LibusbPort& p = MakePort();
  mixer = std::make_unique<CVelMixer>(nullptr, &p);
  CVelMixerUSB& link = mixer->link;

  // A write: failed after the time-out, the link closed.
  Bed().StallNextRequest();
  auto start = Clock::now();
  EXPECT_FALSE(link.SendText(kPing.c_str()));
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs - 10));
  EXPECT_LT(waited, std::chrono::milliseconds(kTimeoutMs + 2000));
  EXPECT_FALSE(link.IsOpen(-1));
  EXPECT_EQ(Bed().Unanswered(), 0);  // libusb took the request back

  // A read with no reply coming: failed after the time-out, the link open.
  ASSERT_TRUE(link.SendText(kPing.c_str()));
  std::uint8_t buffer[4];
  start = Clock::now();
  EXPECT_FALSE(link.Read(buffer, 4));
  waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs - 10));
  EXPECT_LT(waited, std::chrono::milliseconds(kTimeoutMs + 2000));
  EXPECT_TRUE(link.IsOpen(-1));
}

// A board pulled out while a command is on its way, then plugged back in
// (powered up empty). The link fails the write and closes; writes while it
// is away fail; the first write after it is back opens it again.
TEST_F(LibusbBoardTest, ABoardUnpluggedMidWriteIsOpenedAgainWhenItIsBack) {
  enum class Resend { Off, Set, FromEnvironment };
  for (Resend mode : {Resend::Off, Resend::Set, Resend::FromEnvironment}) {
    const bool resend = mode != Resend::Off;
    SCOPED_TRACE(mode == Resend::Off   ? "as the link does by default"
                 : mode == Resend::Set ? "resending the state"
                                       : "resending the state, as PALVO_RESEND_STATE=1 says");
    NewBed();
    const int board = Bed().Add(BoardAt(1, {1}, 2));
    LibusbPort& p = MakePort();
    SetProcessEnvironment(kResendStateVariable, mode == Resend::FromEnvironment ? "1" : "");
    mixer = std::make_unique<CVelMixer>(nullptr, &p);
    SetProcessEnvironment(kResendStateVariable, "");
    if (mode == Resend::Set) mixer->SetResendOnReopen(true);
    EXPECT_EQ(Bed().Sim(board).CommandTexts(), DefaultStartupTraffic());
    CVelMixerUSB& link = mixer->link;
    mixer->GetUSBLimits()->SetLimitEnabled(true);
    mixer->GetUSBLimits()->SetBlockSize(4);
    mixer->GetUSBLimits()->SetDelay(0);

    // The second chunk of the ping hangs on the bus; the board goes then.
    Bed().LimitNextRequest(4);
    Bed().StallNextRequest();
    bool wrote = true;
    std::thread writer([&] { wrote = link.SendText(kPing.c_str()); });
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Bed().Unanswered() == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Bed().Unplug(board);
    writer.join();
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(link.IsOpen(-1));
    AwaitBoards(0);
    EXPECT_FALSE(link.SendText(kPing.c_str()));

    Bed().Replug(board, 9);
    AwaitBoards(1);
    ASSERT_TRUE(link.SendText(kPing.c_str()));
    EXPECT_TRUE(link.IsOpen(-1));
    Texts expected;
    if (resend) expected = DefaultStartupTraffic();
    expected.push_back(kPing);
    EXPECT_EQ(Bed().Sim(board, 1).CommandTexts(), expected);
  }
}

TEST_F(LibusbBoardTest, ABoardThatCannotBeOpenedIsReportedWithItsFixAndTheNextIsUsed) {
  struct Case {
    const char* name;
    std::function<void(UsbTestbed&, int)> spoil;
    const char* problem;
    const char* fix;
  };
  const Case cases[] = {
      {"permission denied", [](UsbTestbed& b, int n) { b.DenyAccess(n); }, "permission denied",
       "udev rule for 0547:2131"},
      {"claimed by another program", [](UsbTestbed& b, int n) { b.SetClaimedElsewhere(n, true); },
       "another program has claimed it", "end the program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewBed();
    const int spoiled = Bed().Add(BoardAt(1, {1}, 2));
    const int good = Bed().Add(BoardAt(1, {2}, 3));
    c.spoil(Bed(), spoiled);
    LibusbPort& p = MakePort();
    DenyRootGuard asUser;

    std::vector<UsbBoardInfo> boards = p.ListBoards();
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_FALSE(boards[0].canOpen);
    EXPECT_NE(boards[0].problem.find(c.problem), std::string::npos) << boards[0].problem;
    EXPECT_NE(boards[0].fix.find(c.fix), std::string::npos) << boards[0].fix;
    EXPECT_TRUE(boards[1].canOpen) << boards[1].problem;

    // The link takes the next board; the operator hears of the first once.
    CVelMixerUSB link(&p);
    ASSERT_TRUE(link.Open(-1));
    EXPECT_EQ(link.GetDeviceIndex(), 1);
    link.CloseLink();
    ASSERT_TRUE(link.Open(-1));
    EXPECT_EQ(link.GetDeviceIndex(), 1);
    EXPECT_EQ(Bed().ClaimsHeld(), 1);
    link.CloseLink();
    EXPECT_EQ(Bed().ClaimsHeld(), 0);
    (void)good;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("board 0 (0547:2131 on bus 1, address 2) cannot be opened: "),
              std::string::npos)
        << problems[0];
    EXPECT_NE(problems[0].find(c.fix), std::string::npos) << problems[0];
  }
}

// `palvo boards` in a process of its own, whose requests reach the boards of
// this process's bus.
TEST_F(LibusbBoardTest, PalvoBoardsListsEachBoardAndWhatKeepsOneShut) {
  EmulatedBoard first = BoardAt(1, {1}, 2);
  first.serial = "MX-1";
  Bed().Add(first);
  Bed().SetClaimedElsewhere(Bed().Add(BoardAt(1, {2}, 3)), true);
  std::string output;
  FILE* palvo = popen(PALVO_PROGRAM " --board libusb boards 2>&1", "r");
  ASSERT_NE(palvo, nullptr);
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, palvo)) output += buffer;
  EXPECT_EQ(pclose(palvo), 0) << output;
  for (const char* line : {
           "sim       the simulated board, always attached as device 0\n",
           "libusb *  a board on USB through libusb-1.0 (--usb-id VID:PID)\n",
           "          boards 0547:2131, interface 0.0, pipe 3 = 4th endpoint, pipe 11 = 12th "
           "endpoint, time-out 2000 ms\n",
           "          device 0: bus 1, address 2, port 1-1, 0547:2131, serial MX-1, can be opened\n",
           "          device 1: bus 1, address 3, port 1-2, 0547:2131, serial unknown, cannot be "
           "opened: another program has claimed it\n",
           "            fix: end the program that uses the board",
       })
    EXPECT_NE(output.find(line), std::string::npos) << line << "in:\n" << output;
  EXPECT_EQ(Bed().ClaimsHeld(), 0);
}

}  // namespace
}  // namespace palvo::test
