/*
 * Drives the simulated board through the same calls a real device port offers and checks what it
 * makes of the bytes. Written bytes are cut into commands regardless of how requests split them;
 * each command is logged as accepted, rejected or garbage, and the accepted ones change the slots,
 * outputs and setup or queue reply bytes for the reply pipe. Injected faults, a simulated clock,
 * observers and a bounded history surround that path. Most tests share a fixture with one open
 * handle, and Snapshot compares the board's state where a test needs to show that nothing changed.
 */
#include "board/sim_board.h"
#include "tests/support/startup_traffic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace palvo {
namespace {

using Status = SimCommand::Status;

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The board's whole memory, for "nothing changed" checks.
struct Snapshot {
  // Element i is slot i; an empty optional is a slot that was never filled or has been emptied.
  std::vector<std::optional<SimOutputState>> states;
  std::vector<std::optional<SimTransition>> transitions;
  SimOutputView output1, output2;
  std::optional<SimVideoSetup> video;
  std::optional<SimHdSetup> hd;
  std::vector<std::uint8_t> registers;
  int pings = 0;
  bool shutdown = false;
  // Just the number of waiting reply bytes; their content is not compared.
  std::size_t pendingReply = 0;
  bool operator==(const Snapshot&) const = default;
};

// Leaves out the request and command logs on purpose of comparison: two boards fed the same bytes
// in different requests must give equal snapshots although their logs differ.
Snapshot Take(const SimBoard& board) {
  Snapshot s;
  for (int i = 0; i < kSimSlotCount; ++i) {
    s.states.push_back(board.StateSlot(i));
    s.transitions.push_back(board.TransitionSlot(i));
  }
  s.output1 = board.WhatIsOn(1);
  s.output2 = board.WhatIsOn(2);
  s.video = board.VideoSetup();
  s.hd = board.HdSetup();
  s.registers = board.RegisterBlock();
  s.pings = board.PingCount();
  s.shutdown = board.ShutdownSeen();
  s.pendingReply = board.PendingReplySize();
  return s;
}

class SimBoardTest : public ::testing::Test {
 protected:
  // This open counts as one attempt on the board, which the tests that count attempts have to add.
  void SetUp() override {
    handle = board.Open(SimBoard::DevicePath(0));
    ASSERT_NE(handle, kInvalidDevice);
  }

  // One request on the command pipe; returns the bytes transferred, or -1
  // when the request failed.
  long Write(const std::vector<std::uint8_t>& bytes) {
    std::uint32_t transferred = 12345;
    bool ok = board.BulkWrite(handle, kCommandPipe, bytes.data(),
                              static_cast<std::uint32_t>(bytes.size()),
                              &transferred);
    // Keeps two outcomes apart: 0 is a request that succeeded without taking a byte, -1 one that
    // failed.
    return ok ? static_cast<long>(transferred) : -1;
  }
  long Write(const std::string& text) { return Write(Bytes(text)); }

  // One request on the reply pipe for `length` bytes; nullopt on failure.
  std::optional<std::vector<std::uint8_t>> Read(std::uint32_t length) {
    // The buffer is cut down to the reported length, so a byte that was reported but not delivered
    // appears as 0xCC. An empty vector means a successful read of nothing, unlike nullopt.
    std::vector<std::uint8_t> buffer(length, 0xCC);
    std::uint32_t transferred = 12345;
    if (!board.BulkRead(handle, kReplyPipe, buffer.data(), length,
                        &transferred))
      return std::nullopt;
    buffer.resize(transferred);
    return buffer;
  }

  std::vector<Status> Statuses() const {
    std::vector<Status> statuses;
    for (const SimCommand& c : board.Commands()) statuses.push_back(c.status);
    return statuses;
  }

  SimBoard board;
  DeviceHandle handle = kInvalidDevice;
};

// The start-up burst of a board with every setting at its default.
const std::vector<std::string>& kStartup = test::DefaultStartupTraffic();

// --- Device numbers -------------------------------------------------------

TEST(SimBoardDevices, OnlyWellFormedPathsOfPresentNumbersOpen) {
  SimBoard board;
  struct Case {
    std::string path;
    bool opens;
  };
  // The wrong paths cover an absent number, a padded and a signed zero, a missing number, a
  // trailing letter, a missing prefix, the wrong letter case, an empty path and a number too large
  // for 32 bits.
  const Case cases[] = {
      {"\\\\.\\Ezusb-0", true},   {"\\\\.\\Ezusb-1", false},
      {"\\\\.\\Ezusb-00", false}, {"\\\\.\\Ezusb--0", false},
      {"\\\\.\\Ezusb-", false},   {"\\\\.\\Ezusb-0x", false},
      {"Ezusb-0", false},         {"\\\\.\\ezusb-0", false},
      {"", false},                {"\\\\.\\Ezusb-99999999999", false},
  };
  for (const Case& c : cases) {
    DeviceHandle h = board.Open(c.path);
    EXPECT_EQ(h != kInvalidDevice, c.opens) << c.path;
    if (h != kInvalidDevice) board.Close(h);
  }
  // Failed opens count as well, so ten paths make ten attempts.
  EXPECT_EQ(board.OpenAttempts(), static_cast<int>(std::size(cases)));
  EXPECT_EQ(board.OpenHandleCount(), 0);
}

TEST(SimBoardDevices, ProbeFindsOnlyTheNumbersSetPresent) {
  SimBoard board;
  board.SetPresentDevices({2});
  std::vector<int> opened;
  // Tries the numbers 0 to 31 in order, so entry 5 of the attempt log checked below is the path of
  // number 5.
  for (int n = 0; n < 32; ++n) {
    DeviceHandle h = board.Open(SimBoard::DevicePath(n));
    if (h != kInvalidDevice) {
      opened.push_back(n);
      board.Close(h);
    }
  }
  EXPECT_EQ(opened, std::vector<int>{2});
  EXPECT_EQ(board.OpenAttempts("\\\\.\\Ezusb-0"), 1);
  EXPECT_EQ(board.OpenAttempts("\\\\.\\Ezusb-31"), 1);
  EXPECT_EQ(board.OpenAttempts(), 32);
  ASSERT_EQ(board.OpenAttemptLog().size(), 32u);
  EXPECT_EQ(board.OpenAttemptLog()[5], "\\\\.\\Ezusb-5");

  board.SetPresentDevices({});
  EXPECT_EQ(board.Open(SimBoard::DevicePath(2)), kInvalidDevice);
  // One attempt from the probe and one after the board was removed.
  EXPECT_EQ(board.OpenAttempts("\\\\.\\Ezusb-2"), 2);
}

TEST_F(SimBoardTest, RequestsOnAnUnpluggedOrClosedHandleOrWrongPipeFail) {
  std::uint8_t byte = '\\';
  std::uint32_t transferred = 99;
  // The handle is good here; the pipe's direction is wrong. A null buffer with a length of 5 is
  // refused as well.
  EXPECT_FALSE(board.BulkWrite(handle, kReplyPipe, &byte, 1, &transferred));
  EXPECT_EQ(transferred, 0u);
  EXPECT_FALSE(board.BulkRead(handle, kCommandPipe, &byte, 1, &transferred));
  EXPECT_FALSE(board.BulkWrite(handle, kCommandPipe, nullptr, 5, &transferred));

  // Unplugging makes requests fail but does not close the handle: once number 0 is present again,
  // the same handle works.
  board.SetPresentDevices({});
  EXPECT_EQ(Write("\\BK\\\\"), -1);
  board.SetPresentDevices({0});
  EXPECT_EQ(Write("\\BK\\\\"), 5);

  board.Close(handle);
  EXPECT_EQ(Write("\\BK\\\\"), -1);
  // The second close finds no such handle and is counted as stray instead of taking the open count
  // below zero.
  board.Close(handle);
  EXPECT_EQ(board.StrayCloseCount(), 1);
  // Three pings were tried, but the one sent while the board was present and the handle open is
  // the one counted and recorded.
  EXPECT_EQ(board.PingCount(), 1);
  EXPECT_EQ(board.ReceivedBytes(), Bytes("\\BK\\\\"));
  for (const SimRequest& r : board.Requests())
    if (!r.ok) {
      EXPECT_FALSE(r.note.empty());
    }
}

// --- Reassembly -----------------------------------------------------------

struct Stream {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::vector<std::string> texts;  // expected command log, in order
  std::vector<Status> statuses;
};

std::vector<Stream> Streams() {
  std::vector<std::uint8_t> payload;
  // The values 0, 11, 22 up to 242 each fit in a byte and differ from one another, so a misplaced
  // payload byte would show.
  for (int i = 0; i < 23; ++i) payload.push_back(static_cast<std::uint8_t>(i * 11));
  payload[3] = '\\';  // raw bytes that look like a closing pair
  payload[4] = '\\';
  payload[10] = '\\';

  std::vector<Stream> streams;
  {
    Stream s{"start-up burst", {}, kStartup, {}};
    for (const std::string& c : kStartup)
      s.bytes.insert(s.bytes.end(), c.begin(), c.end());
    // The startup commands stand back to back in one stream, so just their closing pairs separate
    // them.
    s.statuses.assign(kStartup.size(), Status::Accepted);
    streams.push_back(s);
  }
  {
    // The register write announces 23 raw bytes, appended below before the last command. The
    // stream is 5 + 10 + 23 + 9 = 47 bytes, and a board that took the payload's backslashes for a
    // closing pair would lose its place.
    Stream s{"register write between commands", Bytes("\\BK\\\\\\MX\\U\\23\\\\"),
             {"\\BK\\\\", "\\MX\\U\\23\\\\", "\\MX\\C\\S\\\\"},
             {Status::Accepted, Status::Accepted, Status::Accepted}};
    s.bytes.insert(s.bytes.end(), payload.begin(), payload.end());
    std::string tail = "\\MX\\C\\S\\\\";
    s.bytes.insert(s.bytes.end(), tail.begin(), tail.end());
    streams.push_back(s);
  }
  {
    // Bytes outside a command form a garbage entry up to the next backslash, and a rejected
    // command must not take the bytes that follow it along.
    Stream s{"garbage, rejected and good", Bytes("xy\\MX\\S\\21\\\\\r\n\\MX\\H\\R\\\\"),
             {"xy", "\\MX\\S\\21\\\\", "\r\n", "\\MX\\H\\R\\\\"},
             {Status::Garbage, Status::Rejected, Status::Garbage,
              Status::Accepted}};
    streams.push_back(s);
  }
  return streams;
}

// A run of garbage is logged per request, so runs split by a request
// boundary are joined before comparing.
void ExpectLog(const SimBoard& board, const Stream& s, const std::string& how) {
  std::vector<std::string> texts;
  std::vector<Status> statuses;
  for (const SimCommand& c : board.Commands()) {
    // Example: a cut after the first byte of "xy" logs "x" and "y" separately; joined they match
    // the expected "xy". Runs with a command between them stay apart.
    if (c.status == Status::Garbage && !statuses.empty() &&
        statuses.back() == Status::Garbage) {
      texts.back() += c.text;
      continue;
    }
    texts.push_back(c.text);
    statuses.push_back(c.status);
  }
  EXPECT_EQ(texts, s.texts) << s.name << ", " << how;
  EXPECT_EQ(statuses, s.statuses) << s.name << ", " << how;
}

TEST(SimBoardReassembly, SameCommandsWhereverTheRequestsSplit) {
  for (const Stream& s : Streams()) {
    SimBoard whole;
    DeviceHandle wh = whole.Open(SimBoard::DevicePath(0));
    std::uint32_t t = 0;
    ASSERT_TRUE(whole.BulkWrite(wh, kCommandPipe, s.bytes.data(),
                                static_cast<std::uint32_t>(s.bytes.size()), &t));
    ExpectLog(whole, s, "one request");
    // The state after one whole request is the reference for each way of splitting the same bytes.
    const Snapshot expected = Take(whole);

    // Every split into two requests.
    for (std::size_t cut = 0; cut <= s.bytes.size(); ++cut) {
      SimBoard board;
      DeviceHandle h = board.Open(SimBoard::DevicePath(0));
      ASSERT_TRUE(board.BulkWrite(h, kCommandPipe, s.bytes.data(),
                                  static_cast<std::uint32_t>(cut), &t));
      ASSERT_TRUE(board.BulkWrite(h, kCommandPipe, s.bytes.data() + cut,
                                  static_cast<std::uint32_t>(s.bytes.size() - cut),
                                  &t));
      const std::string how = "cut at " + std::to_string(cut);
      ExpectLog(board, s, how);
      EXPECT_TRUE(Take(board) == expected) << s.name << ", " << how;
    }

    // One byte per request.
    SimBoard board;
    DeviceHandle h = board.Open(SimBoard::DevicePath(0));
    for (std::uint8_t b : s.bytes)
      ASSERT_TRUE(board.BulkWrite(h, kCommandPipe, &b, 1, &t));
    ExpectLog(board, s, "byte by byte");
    EXPECT_TRUE(Take(board) == expected) << s.name;
    // ReceivedBytes is put together from the requests still in the history, so this holds while a
    // stream has no more bytes than the history has entries.
    EXPECT_EQ(board.ReceivedBytes(), s.bytes);
  }
}

TEST_F(SimBoardTest, RegisterWriteOwnsTheNextRawBytesAcrossWrites) {
  std::vector<std::uint8_t> raw(23);
  for (int i = 0; i < 23; ++i) raw[i] = static_cast<std::uint8_t>(0xA0 + i);
  // The payload starts with what looks like a closing pair; the board must count bytes here and
  // not search for an end.
  raw[0] = '\\';
  raw[1] = '\\';
  ASSERT_EQ(Write("\\MX\\U\\23\\\\"), 10);
  EXPECT_TRUE(board.Commands().empty());  // incomplete until its bytes are in
  // 7 and 16 bytes make up the 23 announced. The ping sent afterwards must then be read as a
  // command again.
  ASSERT_EQ(Write(std::vector<std::uint8_t>(raw.begin(), raw.begin() + 7)), 7);
  ASSERT_EQ(Write(std::vector<std::uint8_t>(raw.begin() + 7, raw.end())), 16);
  ASSERT_EQ(Write("\\BK\\\\"), 5);

  std::vector<SimCommand> log = board.Commands();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].status, Status::Accepted);
  EXPECT_EQ(log[0].text, "\\MX\\U\\23\\\\");
  EXPECT_EQ(log[0].payload, raw);
  EXPECT_EQ(log[1].text, "\\BK\\\\");
  EXPECT_EQ(board.RegisterBlock(), raw);
  EXPECT_EQ(board.PingCount(), 1);
}

TEST_F(SimBoardTest, RegisterWriteWithABadCountTakesNoRawBytes) {
  const std::vector<std::uint8_t> before = board.RegisterBlock();
  // Zero, one more than the block's 23 bytes, a negative number, a letter, no number at all, and a
  // number too many.
  for (const char* bad : {"\\MX\\U\\0\\\\", "\\MX\\U\\24\\\\", "\\MX\\U\\-1\\\\",
                          "\\MX\\U\\x\\\\", "\\MX\\U\\\\", "\\MX\\U\\23\\1\\\\"}) {
    board.ClearLog();
    // The ping follows at once. If a refused count still claimed raw bytes, the ping would be
    // swallowed and the log would have no second entry.
    ASSERT_GT(Write(std::string(bad) + "\\BK\\\\"), 0);
    std::vector<SimCommand> log = board.Commands();
    ASSERT_EQ(log.size(), 2u) << bad;
    EXPECT_EQ(log[0].status, Status::Rejected) << bad;
    EXPECT_EQ(log[1].text, "\\BK\\\\") << bad;
  }
  EXPECT_EQ(board.RegisterBlock(), before);

  // The upper limit follows the block's length: with 40 registers the count 24, refused above, is
  // accepted.
  board.SetRegisterBlockLength(40);
  ASSERT_GT(Write("\\MX\\U\\24\\\\"), 0);
  ASSERT_EQ(Write(std::vector<std::uint8_t>(24, 0x5A)), 24);
  std::vector<std::uint8_t> block = board.RegisterBlock();
  ASSERT_EQ(block.size(), 40u);
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 24),
            std::vector<std::uint8_t>(24, 0x5A));
  // The write covers registers 0 to 23, so register 24 keeps its former value.
  EXPECT_NE(block[24], 0x5A);
}

TEST_F(SimBoardTest, CloseOfTheLastHandleDropsAnIncompleteCommand) {
  // Nine bytes without a closing pair. They belong to the board and not to a handle, which is why
  // closing the second handle leaves them waiting.
  ASSERT_EQ(Write("\\MX\\P\\1\\1"), 9);
  DeviceHandle second = board.Open(SimBoard::DevicePath(0));
  board.Close(second);  // another handle still open: nothing dropped
  EXPECT_TRUE(board.Commands().empty());
  // Now no handle is open, so the unfinished bytes go to the log as garbage. Left in place, they
  // would have run into the next session's first command.
  board.Close(handle);
  handle = board.Open(SimBoard::DevicePath(0));
  ASSERT_EQ(Write("\\MX\\P\\2\\2\\0\\\\"), 13);

  ASSERT_EQ(board.Commands().size(), 2u);
  EXPECT_EQ(board.Commands()[0].status, Status::Garbage);
  EXPECT_EQ(board.Commands()[0].text, "\\MX\\P\\1\\1");
  EXPECT_EQ(board.Commands()[1].status, Status::Accepted);
  EXPECT_EQ(board.WhatIsOn(1).mode, SimOutputView::Mode::Nothing);
  EXPECT_EQ(board.WhatIsOn(2), (SimOutputView{SimOutputView::Mode::Frame, 2, 0}));

  // A register write still waiting for raw bytes is rejected at close.
  const std::vector<std::uint8_t> before = board.RegisterBlock();
  ASSERT_EQ(Write("\\MX\\U\\23\\\\"), 10);
  // 5 of the 23 announced bytes. The entry logged at close keeps those five as its payload, while
  // the register block stays as it was.
  ASSERT_EQ(Write(std::vector<std::uint8_t>(5, 1)), 5);
  board.Close(handle);
  handle = board.Open(SimBoard::DevicePath(0));
  ASSERT_EQ(Write("\\BK\\\\"), 5);
  std::vector<SimCommand> log = board.Commands();
  // The log carries on across closing and reopening: two entries from the first part, then the
  // rejected write and the ping.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].status, Status::Rejected);
  EXPECT_EQ(log[2].payload, std::vector<std::uint8_t>(5, 1));
  EXPECT_EQ(log[3].text, "\\BK\\\\");
  EXPECT_EQ(board.RegisterBlock(), before);
}

// --- Register replies -----------------------------------------------------

TEST_F(SimBoardTest, RegisterCountAndBlockReplies) {
  const std::vector<std::uint8_t> block = board.RegisterBlock();
  ASSERT_EQ(block.size(), kSimRegisterBlockSize);
  // No zero and no two equal neighbors, so a reply that is shifted or was never filled in cannot
  // look right.
  for (std::size_t i = 0; i < block.size(); ++i) {
    EXPECT_NE(block[i], 0) << i;
    if (i > 0) {
      EXPECT_NE(block[i], block[i - 1]) << i;
    }
  }

  EXPECT_EQ(Read(4), std::nullopt);  // nothing asked yet
  ASSERT_GT(Write("\\MX\\D\\\\"), 0);
  // The count goes out as four bytes, lowest first: 23 is 17 00 00 00. It may be fetched in
  // pieces, and once it is used up a further read fails.
  EXPECT_EQ(board.PendingReplySize(), 4u);
  EXPECT_EQ(Read(1), (std::vector<std::uint8_t>{23}));
  EXPECT_EQ(Read(3), (std::vector<std::uint8_t>{0, 0, 0}));
  EXPECT_EQ(Read(1), std::nullopt);

  ASSERT_GT(Write("\\MX\\X\\\\"), 0);
  EXPECT_EQ(Read(100), block);  // a larger request takes what is there

  board.SetRegisterBlockLength(300);
  // Two questions in one request queue two replies in order. 300 is 0x012C, so the count reads 2C
  // 01 00 00, and the block follows it.
  ASSERT_GT(Write("\\MX\\D\\\\\\MX\\X\\\\"), 0);
  EXPECT_EQ(Read(4), (std::vector<std::uint8_t>{0x2C, 0x01, 0, 0}));
  std::optional<std::vector<std::uint8_t>> big = Read(300);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 300u);
  // A longer block begins with the same 23 values as the default one.
  EXPECT_EQ(std::vector<std::uint8_t>(big->begin(), big->begin() + 23), block);
}

TEST_F(SimBoardTest, ReportedCountCanExceedAnyBuffer) {
  struct Case {
    std::uint32_t count;
    std::vector<std::uint8_t> wire;
  };
  // 1000 is 0x3E8 and goes out as E8 03 00 00. The other value is the largest a 32-bit count can
  // hold.
  for (const Case& c : {Case{0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
                        Case{1000, {0xE8, 0x03, 0, 0}}}) {
    board.SetReportedRegisterCount(c.count);
    ASSERT_GT(Write("\\MX\\D\\\\"), 0);
    EXPECT_EQ(Read(4), c.wire);
  }
  // The block itself stays what it is.
  ASSERT_GT(Write("\\MX\\X\\\\"), 0);
  EXPECT_EQ(Read(1000)->size(), kSimRegisterBlockSize);
  // An empty optional ends the override, and the board reports the real block length of 23 again.
  board.SetReportedRegisterCount(std::nullopt);
  ASSERT_GT(Write("\\MX\\D\\\\"), 0);
  EXPECT_EQ(Read(4), (std::vector<std::uint8_t>{23, 0, 0, 0}));
}

// --- Board state ----------------------------------------------------------

TEST_F(SimBoardTest, StartupBurstFillsSlotsSetupAndOutputs) {
  // One request per command here, and each must be taken whole.
  for (const std::string& c : kStartup) ASSERT_EQ(Write(c), static_cast<long>(c.size()));
  EXPECT_EQ(Statuses(), std::vector<Status>(kStartup.size(), Status::Accepted));

  // In order: four routes, the keyer, four levels and one more level. Slots 1 and 2 receive the
  // same state, while slot 3 shows that the burst fills no more than it should.
  const SimOutputState full{{1, 2, 3, 4}, 0, {255, 255, 255, 255}, 255};
  EXPECT_EQ(board.StateSlot(1), full);
  EXPECT_EQ(board.StateSlot(2), full);
  EXPECT_EQ(board.StateSlot(3), std::nullopt);
  EXPECT_EQ(board.TransitionSlot(1), (SimTransition{'F', 1, 1, 1}));
  EXPECT_EQ(board.TransitionSlot(2), (SimTransition{'F', 1, 2, 2}));
  EXPECT_EQ(board.WhatIsOn(1), (SimOutputView{SimOutputView::Mode::Frame, 1, 0}));
  EXPECT_EQ(board.WhatIsOn(2), (SimOutputView{SimOutputView::Mode::Frame, 2, 0}));
  EXPECT_EQ(board.VideoSetup(),
            (SimVideoSetup{'D', 769, 2, {0, 0, 0, 0}, {0, 0}, {0, 0}, 525}));
  EXPECT_EQ(board.HdSetup(), (SimHdSetup{false, "1080\\N\\6", 2}));
  EXPECT_EQ(board.DescribeOutput(1),
            "output 1: transition slot 1 at frame 0 (fade of 1 step from state "
            "1 to state 1)");
}

TEST_F(SimBoardTest, OutputShowsFrameOrRunningOfItsTransitionSlot) {
  EXPECT_EQ(board.DescribeOutput(2), "output 2: nothing yet");
  // The first command fills state slot 2 with routes 0 2 0 0, keyer 1, levels 10 to 40 and a last
  // level of 50. The others fill state slot 4, make transition slot 2 a 31-step fade between the
  // two, and show its frame 12 on output 2.
  ASSERT_GT(Write("\\MX\\S\\2\\0\\2\\0\\0\\1\\10\\20\\30\\40\\50\\\\"
                  "\\MX\\S\\4\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\"
                  "\\MX\\B\\2\\F\\31\\2\\4\\\\"
                  "\\MX\\P\\2\\2\\12\\\\"),
            0);
  EXPECT_EQ(board.StateSlot(2),
            (SimOutputState{{0, 2, 0, 0}, 1, {10, 20, 30, 40}, 50}));
  EXPECT_EQ(board.WhatIsOn(2), (SimOutputView{SimOutputView::Mode::Frame, 2, 12}));
  EXPECT_EQ(board.DescribeOutput(2),
            "output 2: transition slot 2 at frame 12 (fade of 31 steps from "
            "state 2 to state 4)");
  EXPECT_EQ(board.WhatIsOn(1).mode, SimOutputView::Mode::Nothing);

  // The description follows the slot's current content.
  ASSERT_GT(Write("\\MX\\B\\2\\D\\31\\2\\4\\\\\\MX\\P\\2\\2\\\\"), 0);
  EXPECT_EQ(board.WhatIsOn(2).mode, SimOutputView::Mode::Running);
  EXPECT_EQ(board.DescribeOutput(2),
            "output 2: transition slot 2 running (dissolve of 31 steps from "
            "state 2 to state 4)");

  // Playing an empty slot is accepted, and the output remembers the slot and frame. Once slot 7 is
  // filled, the description names two more oddities: state slot 15 is empty, and frame 40 lies
  // beyond the 31 steps.
  ASSERT_GT(Write("\\MX\\P\\1\\7\\40\\\\"), 0);
  EXPECT_EQ(board.DescribeOutput(1), "output 1: transition slot 7 at frame 40 (slot empty)");
  ASSERT_GT(Write("\\MX\\B\\7\\F\\31\\15\\4\\\\"), 0);
  EXPECT_EQ(board.DescribeOutput(1),
            "output 1: transition slot 7 at frame 40 (fade of 31 steps from "
            "state 15 to state 4, state slot empty, frame beyond the last)");
  EXPECT_EQ(board.DescribeOutput(3), "output 3: no such output");
}

TEST_F(SimBoardTest, SetupPingShutdownAndHdReset) {
  // The eleven numbers after F land in order: -5, 0, the flags 1 0 1 0, the pairs 1 0 and 0 1,
  // then 625. A negative number is allowed in this place, as it is for the last HD number.
  ASSERT_GT(Write("\\MX\\C\\F\\-5\\0\\1\\0\\1\\0\\1\\0\\0\\1\\625\\\\"
                  "\\MX\\H\\720\\C\\6\\-3\\\\\\BK\\\\\\BK\\\\"),
            0);
  EXPECT_EQ(board.VideoSetup(),
            (SimVideoSetup{'F', -5, 0, {1, 0, 1, 0}, {1, 0}, {0, 1}, 625}));
  EXPECT_EQ(board.HdSetup(), (SimHdSetup{false, "720\\C\\6", -3}));
  EXPECT_EQ(board.PingCount(), 2);
  EXPECT_FALSE(board.ShutdownSeen());
  ASSERT_GT(Write("\\MX\\H\\R\\\\\\MX\\C\\S\\\\"), 0);
  // The HD reset clears the mode text and number and sets the flag. A later setup would have to
  // send them again.
  EXPECT_EQ(board.HdSetup(), (SimHdSetup{true, "", 0}));
  EXPECT_TRUE(board.ShutdownSeen());
  EXPECT_EQ(board.VideoSetup()->genlock, 'F');  // shutdown is not a setup
}

TEST_F(SimBoardTest, BadCommandsAreRejectedAndChangeNothing) {
  for (const std::string& c : kStartup) ASSERT_GT(Write(c), 0);
  // Taken after the startup burst, so the slots, outputs and setup hold values that a wrongly
  // applied command could overwrite.
  const Snapshot before = Take(board);
  // Each entry is closed properly, so it reaches the command check and fails on its content:
  // numbers out of range, padded or written as -0, too few or too many of them, unknown letters,
  // or lower case. 2147483648 is one more than a signed 32-bit number can hold.
  const char* const bad[] = {
      "\\MX\\S\\21\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\",   // slot
      "\\MX\\S\\-1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\",
      "\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\\\",         // 10 numbers
      "\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\0\\\\",  // 12
      "\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\x\\\\",
      "\\MX\\S\\01\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\",   // padded
      "\\MX\\S\\1\\5\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\",    // route 5
      "\\MX\\S\\1\\1\\2\\3\\4\\2\\255\\255\\255\\255\\255\\\\",    // keyer 2
      "\\MX\\S\\1\\1\\2\\3\\4\\0\\256\\255\\255\\255\\255\\\\",    // level
      "\\MX\\S\\1\\1\\2\\3\\4\\0\\255\\255\\255\\255\\-0\\\\",
      "\\MX\\B\\1\\X\\1\\1\\1\\\\",
      "\\MX\\B\\1\\FD\\1\\1\\1\\\\",
      "\\MX\\B\\1\\F\\0\\1\\1\\\\",
      "\\MX\\B\\21\\F\\1\\1\\1\\\\",
      "\\MX\\B\\1\\F\\1\\1\\21\\\\",
      "\\MX\\B\\1\\F\\1\\1\\\\",
      "\\MX\\P\\3\\1\\0\\\\",
      "\\MX\\P\\1\\1\\-1\\\\",
      "\\MX\\P\\1\\21\\0\\\\",
      "\\MX\\P\\1\\\\",
      "\\MX\\P\\1\\1\\0\\0\\\\",
      "\\MX\\P\\1\\1\\2147483648\\\\",
      "\\MX\\C\\Q\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\525\\\\",
      "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\0\\600\\\\",
      "\\MX\\C\\D\\769\\2\\0\\0\\0\\2\\0\\0\\0\\0\\525\\\\",
      "\\MX\\C\\D\\769\\2\\0\\0\\0\\0\\0\\0\\0\\525\\\\",
      "\\MX\\C\\X\\\\",
      "\\MX\\H\\1080\\N\\5\\2\\\\",
      "\\MX\\H\\1080\\N\\6\\\\",
      "\\MX\\H\\1080\\N\\6\\2.5\\\\",
      "\\MX\\H\\R\\1\\\\",
      "\\MX\\H\\\\",
      "\\MX\\D\\1\\\\",
      "\\MX\\X\\0\\\\",
      "\\BK\\1\\\\",
      "\\XY\\\\",
      "\\MX\\Z\\\\",
      "\\MX\\\\",
      "\\\\",
      "\\mx\\P\\1\\1\\0\\\\",
  };
  for (const char* text : bad) {
    board.ClearLog();
    // Rejection is no transfer error: the board takes all the bytes, and the refusal shows in the
    // log alone.
    ASSERT_EQ(Write(text), static_cast<long>(std::string(text).size())) << text;
    std::vector<SimCommand> log = board.Commands();
    ASSERT_EQ(log.size(), 1u) << text;
    EXPECT_EQ(log[0].status, Status::Rejected) << text;
    EXPECT_EQ(log[0].text, text);
    EXPECT_FALSE(log[0].reason.empty()) << text;
    // The snapshot includes the waiting reply bytes, so a malformed register question must not
    // queue an answer either.
    EXPECT_TRUE(Take(board) == before) << text;
  }
}

// --- Faults ---------------------------------------------------------------

TEST_F(SimBoardTest, FailFaultHitsTheTargetedRequestsOnly) {
  // The three numbers are: how many matching requests to let pass, how many to hit, and a byte
  // count. With 1, 2, 0 the first write passes, the second and third fail, and the fourth passes.
  board.InjectFault({SimFault::Kind::Fail, SimFault::Target::Write, 1, 2, 0});
  EXPECT_EQ(Write("\\BK\\\\"), 5);
  EXPECT_EQ(Write("\\BK\\\\"), -1);
  EXPECT_EQ(Write("\\BK\\\\"), -1);
  EXPECT_EQ(Write("\\BK\\\\"), 5);
  EXPECT_EQ(board.PingCount(), 2);
  EXPECT_EQ(board.ReceivedBytes(), Bytes("\\BK\\\\\\BK\\\\"));
  // A fault that has hit its full number of requests is gone from the list.
  EXPECT_EQ(board.PendingFaultCount(), 0u);

  std::vector<SimRequest> requests = board.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[1].ok);
  EXPECT_EQ(requests[1].transferred, 0u);
  EXPECT_EQ(requests[1].bytes, Bytes("\\BK\\\\"));  // offered, not taken
}

TEST_F(SimBoardTest, ShortAndZeroTransfersTakeOnlyWhatTheyReport) {
  const std::string command = "\\MX\\P\\1\\1\\12\\\\";
  // Both faults count from now: the first cuts write 1 to 5 bytes, the second lets write 1 pass
  // and empties write 2. The 14-byte command therefore arrives as 5, 0 and 9 bytes.
  board.InjectFault({SimFault::Kind::Short, SimFault::Target::Write, 0, 1, 5});
  board.InjectFault({SimFault::Kind::Zero, SimFault::Target::Write, 1, 1, 0});
  EXPECT_EQ(Write(command), 5);
  EXPECT_EQ(Write(command.substr(5)), 0);  // ok, but nothing taken
  EXPECT_TRUE(board.Commands().empty());
  EXPECT_EQ(Write(command.substr(5)), static_cast<long>(command.size() - 5));

  EXPECT_EQ(board.CommandTexts(), std::vector<std::string>{command});
  EXPECT_EQ(board.WhatIsOn(1), (SimOutputView{SimOutputView::Mode::Frame, 1, 12}));
  // No byte is recorded twice, although the last nine were offered in two requests.
  EXPECT_EQ(board.ReceivedBytes(), Bytes(command));
  // A short fault larger than the request transfers it whole.
  board.InjectFault({SimFault::Kind::Short, SimFault::Target::Write, 0, 1, 500});
  EXPECT_EQ(Write("\\BK\\\\"), 5);
}

TEST_F(SimBoardTest, ReadFaultsFailShortenOrEmptyAReadAndKeepTheReply) {
  ASSERT_GT(Write("\\MX\\D\\\\"), 0);
  board.InjectFault({SimFault::Kind::Fail, SimFault::Target::Read, 0, 1, 0});
  board.InjectFault({SimFault::Kind::Zero, SimFault::Target::Read, 0, 1, 0});
  board.InjectFault({SimFault::Kind::Short, SimFault::Target::Read, 0, 1, 3});
  // Due together: the earliest injected applies, the others wait their turn.
  EXPECT_EQ(Read(4), std::nullopt);
  EXPECT_EQ(Read(4), std::vector<std::uint8_t>{});
  EXPECT_EQ(Read(4), (std::vector<std::uint8_t>{23, 0, 0}));
  EXPECT_EQ(Read(4), (std::vector<std::uint8_t>{0}));

  // A read-targeted fault leaves writes alone; an empty read needs no reply.
  board.InjectFault({SimFault::Kind::Zero, SimFault::Target::Read, 0, 1, 0});
  EXPECT_EQ(Write("\\BK\\\\"), 5);
  EXPECT_EQ(Read(4), std::vector<std::uint8_t>{});
  EXPECT_EQ(board.PendingFaultCount(), 0u);
}

TEST_F(SimBoardTest, AnyTargetCountsReadsAndWritesAlike) {
  // The write and the first read use up the two requests to let pass, so the fault falls on the
  // second read. The two bytes left then come with the next one.
  board.InjectFault({SimFault::Kind::Fail, SimFault::Target::Any, 2, 1, 0});
  ASSERT_EQ(Write("\\MX\\D\\\\"), 7);
  ASSERT_TRUE(Read(2));
  EXPECT_EQ(Read(2), std::nullopt);
  EXPECT_EQ(Read(2), (std::vector<std::uint8_t>{0, 0}));
}

TEST_F(SimBoardTest, ResetFaultEmptiesSlotsThenServesTheRequest) {
  for (const std::string& c : kStartup) ASSERT_GT(Write(c), 0);
  // The reset applies before the bytes of the same request are handled. In the other order slot 3
  // would be empty at the end too.
  board.InjectFault({SimFault::Kind::Reset, SimFault::Target::Write, 0, 1, 0});
  const std::string state3 = "\\MX\\S\\3\\1\\2\\3\\4\\1\\0\\0\\0\\0\\0\\\\";
  ASSERT_EQ(Write(state3), static_cast<long>(state3.size()));
  for (int i = 0; i < kSimSlotCount; ++i) {
    if (i != 3) {
      EXPECT_EQ(board.StateSlot(i), std::nullopt) << i;
    }
    EXPECT_EQ(board.TransitionSlot(i), std::nullopt) << i;
  }
  EXPECT_TRUE(board.StateSlot(3));
  // The outputs forget what they were showing along with the slots.
  EXPECT_EQ(board.DescribeOutput(1), "output 1: nothing yet");
  EXPECT_EQ(board.DescribeOutput(2), "output 2: nothing yet");
  EXPECT_TRUE(board.VideoSetup());  // setup survives; only slots go
}

// --- Garbage --------------------------------------------------------------

TEST_F(SimBoardTest, GarbageIsLoggedAndDoesNotDisturbCommands) {
  std::vector<std::uint8_t> bytes = {0, 'z', '\r'};
  for (char c : std::string("\\BK\\\\")) bytes.push_back(static_cast<std::uint8_t>(c));
  bytes.push_back(0);
  ASSERT_EQ(Write(bytes), static_cast<long>(bytes.size()));
  std::vector<SimCommand> log = board.Commands();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].status, Status::Garbage);
  // The explicit length is needed because the text starts with a zero byte, where a plain literal
  // would end.
  EXPECT_EQ(log[0].text, std::string("\0z\r", 3));
  EXPECT_EQ(log[1].text, "\\BK\\\\");
  EXPECT_EQ(log[2].text, std::string(1, '\0'));
  EXPECT_EQ(board.PingCount(), 1);

  // A command that never closes is dropped once it is longer than any.
  board.ClearLog();
  ASSERT_GT(Write("\\MX\\S" + std::string(kSimMaxCommandLength, '1') + "\\BK\\\\"), 0);
  log = board.Commands();
  // The opening "\MX\S" is 5 bytes, so with the added digits the text is 5 longer than the limit.
  // The first entry takes exactly the limit, the second what is left, and the ping is found as a
  // command of its own.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].status, Status::Garbage);
  EXPECT_EQ(log[0].text.size(), kSimMaxCommandLength);
  EXPECT_EQ(log[2].text, "\\BK\\\\");
}

TEST_F(SimBoardTest, RandomBytesNeverBreakTheBoard) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. Unsigned
    // overflow wraps by definition, and the upper bits are used because the low bits of such a
    // generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  // The backslash appears more than once so that command starts and closing pairs turn up often.
  // One byte in four on average comes from the full range instead.
  const std::string alphabet = "\\\\\\MXSBPCHDUXR0123456789-FDN";
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::uint8_t> bytes(next() % 40);
    for (std::uint8_t& b : bytes)
      b = next() % 4 == 0 ? next()
                          : static_cast<std::uint8_t>(alphabet[next() % alphabet.size()]);
    // The outcome of these writes and reads is not checked, since the random bytes decide it; the
    // point is that the board survives them.
    Write(bytes);
    if (round % 3 == 0) Read(next() % 50);
  }
  for (int i = 0; i < kSimSlotCount; ++i) board.StateSlot(i);
  board.DescribeOutput(1);
  board.DescribeOutput(2);

  // A fresh session still works.
  board.Close(handle);
  handle = board.Open(SimBoard::DevicePath(0));
  board.ClearLog();
  ASSERT_EQ(Write("\\MX\\P\\1\\4\\3\\\\"), 13);
  EXPECT_EQ(Statuses(), std::vector<Status>{Status::Accepted});
  EXPECT_EQ(board.WhatIsOn(1), (SimOutputView{SimOutputView::Mode::Frame, 4, 3}));
}

// --- Clock, log and observers -----------------------------------------------

TEST_F(SimBoardTest, SleepAdvancesTheSimulatedClockWithoutWaiting) {
  ASSERT_GT(Write("\\BK\\\\"), 0);
  board.Sleep(20);
  ASSERT_GT(Write("\\BK\\\\"), 0);
  board.Sleep(3'600'000);  // an hour: would hang the test if it really slept
  // 20 + 3,600,000 ms: sleeps add up, while requests take no simulated time.
  EXPECT_EQ(board.NowMs(), 3'600'020u);
  std::vector<SimRequest> requests = board.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].timeMs, 0u);
  EXPECT_EQ(requests[1].timeMs, 20u);
  std::vector<SimSleep> sleeps = board.Sleeps();
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(sleeps[0].milliseconds, 20u);
  // `requestsBefore` places a sleep among the requests: the first came after one ping, the second
  // after two.
  EXPECT_EQ(sleeps[0].requestsBefore, 1u);
  EXPECT_EQ(sleeps[1].startMs, 20u);
  EXPECT_EQ(sleeps[1].requestsBefore, 2u);
  EXPECT_EQ(board.Commands()[1].timeMs, 20u);
}

TEST_F(SimBoardTest, ObserversSeeEachRequestThenItsCommandsAndMayCallBack) {
  std::vector<std::string> seen;
  board.onRequest = [&](const SimRequest& r) {
    seen.push_back("request " + std::to_string(r.transferred));
  };
  board.onCommand = [&](const SimCommand& c) {
    // Asking the board from inside its own callback must not block, so it cannot hold a lock over
    // the call that the question needs. The text also shows that a command has taken effect by the
    // time its observer runs.
    seen.push_back("command " + c.text + " / " + board.DescribeOutput(1));
  };
  // 11 bytes of play command and 3 of an unfinished ping. The ping is reported with the second
  // request, which completes it.
  ASSERT_GT(Write("\\MX\\P\\1\\1\\\\\\BK"), 0);
  ASSERT_GT(Write("\\\\"), 0);
  // Nothing is waiting, so this read fails, yet the observer still sees it as a request of 0
  // bytes.
  Read(1);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "request 14",
                      "command \\MX\\P\\1\\1\\\\ / output 1: transition slot 1 "
                      "running (slot empty)",
                      "request 2",
                      "command \\BK\\\\ / output 1: transition slot 1 running "
                      "(slot empty)",
                      "request 0",
                  }));
}

TEST_F(SimBoardTest, TraceLinesShowRequestsAndCommands) {
  board.Sleep(40);
  // Lets the first write pass and cuts the second to 3 bytes.
  board.InjectFault({SimFault::Kind::Short, SimFault::Target::Write, 1, 1, 3});
  ASSERT_GT(Write("\\MX\\D\\\\"), 0);
  ASSERT_GT(Write(std::string("\\BK\\\\\n")), 0);
  ASSERT_TRUE(Read(4));
  std::vector<SimRequest> requests = board.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(FormatRequest(requests[0]), "[40 ms] write pipe 3: 7 of 7 bytes ok \\MX\\D\\\\");
  // Written bytes are shown as text and the line shows what was offered, so all 6 bytes appear
  // although 3 were taken. A byte that does not print is given in hexadecimal, as <0a>; reply
  // bytes are all in hexadecimal.
  EXPECT_EQ(FormatRequest(requests[1]),
            "[40 ms] write pipe 3: 3 of 6 bytes ok (fault: short transfer) \\BK\\\\<0a>");
  EXPECT_EQ(FormatRequest(requests[2]), "[40 ms] read pipe 11: 4 of 4 bytes ok 17 00 00 00");
  EXPECT_EQ(FormatCommand(board.Commands()[0]), "[40 ms] command \\MX\\D\\\\");

  board.Close(handle);  // drops the "\\BK" the short transfer left behind
  handle = board.Open(SimBoard::DevicePath(0));
  board.ClearLog();
  // A count below the block's length is fine. The two raw bytes end the register write, so "\XY\\"
  // is read as a new command and rejected for its word.
  ASSERT_GT(Write(std::string("\\MX\\U\\2\\\\\x01\xfe\\XY\\\\")), 0);
  std::vector<SimCommand> log = board.Commands();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(FormatCommand(log[0]), "[40 ms] command \\MX\\U\\2\\\\ + 2 raw bytes: 01 fe");
  EXPECT_EQ(FormatCommand(log[1]),
            "[40 ms] rejected \\XY\\\\ (unknown command word \"XY\")");
}

// --- Bounded history --------------------------------------------------------

// "\MX\P\1\1\<frame>\\": one accepted command whose text names its place.
std::string Play(int frame) { return "\\MX\\P\\1\\1\\" + std::to_string(frame) + "\\\\"; }

TEST_F(SimBoardTest, ALongRunKeepsTheNewestEntriesAndCountsEveryOne) {
  // 250 entries more than the history holds, so the oldest 250 must be gone at the end while the
  // totals and the observers still count them.
  constexpr int kRun = static_cast<int>(kSimDefaultHistory) + 250;
  int requestsSeen = 0, commandsSeen = 0;
  board.onRequest = [&](const SimRequest&) { ++requestsSeen; };
  board.onCommand = [&](const SimCommand&) { ++commandsSeen; };
  for (int i = 0; i < kRun; ++i) {
    ASSERT_GT(Write(Play(i)), 0);
    board.Sleep(1);
    // Even rounds open and close board 0, odd rounds try the absent board 1. The fixture's handle
    // stays open, so these closes are never the last one.
    board.Close(board.Open(SimBoard::DevicePath(i % 2)));  // 1 is absent
  }
  EXPECT_EQ(requestsSeen, kRun);
  EXPECT_EQ(commandsSeen, kRun);
  EXPECT_EQ(board.RequestTotal(), static_cast<std::uint64_t>(kRun));
  EXPECT_EQ(board.CommandTotal(), static_cast<std::uint64_t>(kRun));
  EXPECT_EQ(board.WhatIsOn(1), (SimOutputView{SimOutputView::Mode::Frame, 1, kRun - 1}));

  // The index of the oldest entry still kept, which is 250; it serves for requests, commands and
  // sleeps alike, as each round makes one of each.
  const int first = kRun - static_cast<int>(kSimDefaultHistory);
  std::vector<SimRequest> requests = board.Requests();
  ASSERT_EQ(requests.size(), kSimDefaultHistory);
  EXPECT_EQ(requests.front().bytes, Bytes(Play(first)));
  EXPECT_EQ(requests.back().bytes, Bytes(Play(kRun - 1)));
  std::vector<std::string> texts = board.CommandTexts();
  ASSERT_EQ(texts.size(), kSimDefaultHistory);
  EXPECT_EQ(texts.front(), Play(first));
  EXPECT_EQ(board.Commands().back().text, Play(kRun - 1));
  // ReceivedBytes reaches back no further than the kept requests.
  std::string received;
  for (int i = first; i < kRun; ++i) received += Play(i);
  EXPECT_EQ(board.ReceivedBytes(), Bytes(received));

  std::vector<SimSleep> sleeps = board.Sleeps();
  ASSERT_EQ(sleeps.size(), kSimDefaultHistory);
  // Counted from the running total, not from the kept entries: sleep number `first` follows write
  // number `first`, which makes first + 1 requests.
  EXPECT_EQ(sleeps.front().requestsBefore, static_cast<std::size_t>(first + 1));
  EXPECT_EQ(sleeps.back().requestsBefore, static_cast<std::size_t>(kRun));
  // Each round sleeps 1 ms, so the last sleep starts after kRun - 1 ms.
  EXPECT_EQ(sleeps.back().startMs, static_cast<std::uint64_t>(kRun - 1));

  // The fixture's own open counts too.
  EXPECT_EQ(board.OpenAttempts(), kRun + 1);
  // Attempts per path are counted apart from the bounded log, so the odd rounds that have left the
  // log are still included.
  EXPECT_EQ(board.OpenAttempts(SimBoard::DevicePath(1)), kRun / 2);
  std::vector<std::string> opens = board.OpenAttemptLog();
  ASSERT_EQ(opens.size(), kSimDefaultHistory);
  EXPECT_EQ(opens.back(), SimBoard::DevicePath((kRun - 1) % 2));
}

TEST_F(SimBoardTest, TheHistoryLimitKeepsAllNoneOrTheNewest) {
  struct Case {
    std::size_t limit;
    std::size_t kept;
  };
  constexpr int kRun = static_cast<int>(kSimDefaultHistory) + 10;
  // `kept` is the number of commands expected to remain out of kRun: the whole run, none, or the
  // newest three.
  const Case cases[] = {{kSimWholeLog, kRun}, {0, 0}, {3, 3}};
  int seen = 0;
  board.onCommand = [&](const SimCommand&) { ++seen; };
  for (const Case& c : cases) {
    board.ClearLog();
    board.SetHistoryLimit(c.limit);
    seen = 0;
    for (int i = 0; i < kRun; ++i) ASSERT_GT(Write(Play(i)), 0);
    // An empty read succeeds without a waiting reply. It adds a request but no command, which lets
    // the two histories be told apart.
    ASSERT_TRUE(Read(0));
    // Observers are called even when the limit is 0 and nothing is stored.
    EXPECT_EQ(seen, kRun) << c.limit;
    EXPECT_EQ(board.HistoryLimit(), c.limit);
    EXPECT_EQ(board.RequestTotal(), static_cast<std::uint64_t>(kRun + 1)) << c.limit;
    std::vector<SimRequest> requests = board.Requests();
    // The read takes a place too: with limit 3 the requests left are two writes and the read,
    // while the three newest commands all remain. With no limit kRun + 1 requests stay.
    ASSERT_EQ(requests.size(), std::min<std::size_t>(c.kept + 1, c.limit)) << c.limit;
    if (!requests.empty()) {
      EXPECT_EQ(requests.back().direction, SimDirection::Read);
    }
    std::vector<std::string> texts = board.CommandTexts();
    ASSERT_EQ(texts.size(), c.kept) << c.limit;
    if (c.kept > 0) {
      EXPECT_EQ(texts.front(), Play(kRun - static_cast<int>(c.kept)));
    }
  }

  // Lowering the limit forgets the oldest entries at once; ClearLog zeroes
  // the totals and keeps the limit.
  board.SetHistoryLimit(kSimWholeLog);
  board.ClearLog();
  for (int i = 0; i < 5; ++i) ASSERT_GT(Write(Play(i)), 0);
  // Of the five plays numbered 0 to 4 the last two stay, and the received bytes shrink to match.
  board.SetHistoryLimit(2);
  EXPECT_EQ(board.CommandTexts(), (std::vector<std::string>{Play(3), Play(4)}));
  EXPECT_EQ(board.ReceivedBytes(), Bytes(Play(3) + Play(4)));
  board.ClearLog();
  EXPECT_EQ(board.RequestTotal(), 0u);
  EXPECT_EQ(board.CommandTotal(), 0u);
  EXPECT_EQ(board.HistoryLimit(), 2u);
}

TEST(SimBoardThreads, ConcurrentWritersLoseNoCommand) {
  SimBoard board;
  constexpr int kThreads = 4, kPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&board] {
      // Each thread has its own handle, but the board and its unfinished input are shared. The
      // pings cannot mix because each is sent whole in one request.
      DeviceHandle h = board.Open(SimBoard::DevicePath(0));
      const std::string ping = "\\BK\\\\";
      std::uint32_t transferred = 0;
      for (int i = 0; i < kPerThread; ++i) {
        board.BulkWrite(h, kCommandPipe,
                        reinterpret_cast<const std::uint8_t*>(ping.data()),
                        static_cast<std::uint32_t>(ping.size()), &transferred);
        board.Sleep(1);
      }
      board.Close(h);
    });
  }
  // The counts are read after the threads have ended, so nothing changes while they are checked.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(board.PingCount(), kThreads * kPerThread);
  // 4 x 500 = 2000 requests must all still be in the log, so this needs a default history of at
  // least that many entries.
  EXPECT_EQ(board.Requests().size(), static_cast<std::size_t>(kThreads * kPerThread));
  // Each thread's sleeps move the one shared clock, which adds up to 2000 ms if no update is lost.
  EXPECT_EQ(board.NowMs(), static_cast<std::uint64_t>(kThreads * kPerThread));
  EXPECT_EQ(board.OpenHandleCount(), 0);
}

}  // namespace
}  // namespace palvo
