// The transport: probing, chunking and throttling, failures that close the
// link, and reads of replies. Every check is made on what the board received.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "link/commands.h"
#include "tests/link/mixer_rig.h"

namespace palvo::test {
namespace {

using Kind = SimFault::Kind;
using Target = SimFault::Target;
using Sizes = std::vector<std::uint32_t>;

// One command of exactly 40 bytes.
const std::string kForty = "\\MX\\S\\10\\1\\2\\3\\4\\0\\255\\255\\255\\255\\255\\\\";

bool WriteText(CVelMixerUSB& link, const std::string& text) {
  return link.Write(text.data(), static_cast<std::uint32_t>(text.size()));
}

// The paths a probe tries in order, from 0 up to and including through: ProbePaths(2) holds three.
std::vector<std::string> ProbePaths(int through) {
  std::vector<std::string> paths;
  for (int n = 0; n <= through; ++n) paths.push_back(SimBoard::DevicePath(n));
  return paths;
}

// The link and the board have to agree that it is closed: name and index fall back to "USB" and
// -1, and no handle is left open.
void ExpectClosed(CVelMixerUSB& link, const SimBoard& board) {
  EXPECT_FALSE(link.IsOpen(-1));
  EXPECT_EQ(link.GetName(), "USB");
  EXPECT_EQ(link.GetDeviceIndex(), -1);
  EXPECT_EQ(board.OpenHandleCount(), 0);
}

// --- Probe ------------------------------------------------------------------

TEST(LinkProbe, OpensTheFirstDeviceThatAnswersFromZero) {
  struct Case {
    std::set<int> present;
    bool opens;
    std::string name;
    int index;
    int lastTried;
  };
  // Probing goes upward from 0 and stops at the first answer. With devices 3 and 7 present it
  // tries 0 to 3 and does not reach 7; with none it gives up after 31.
  const Case cases[] = {
      {{}, false, "USB", -1, 31},
      {{2}, true, "Ezusb-2", 2, 2},
      {{0, 1}, true, "Ezusb-0", 0, 0},
      {{7, 3}, true, "Ezusb-3", 3, 3},
      {{31}, true, "Ezusb-31", 31, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / first tried through " + std::to_string(c.lastTried));
    MixerRig rig(c.present);
    if (!c.opens) {
      // An absent board does not stop the root: it starts, and nothing
      // reaches any device.
      EXPECT_TRUE(rig.board.Requests().empty());
      EXPECT_EQ(rig.board.OpenHandleCount(), 0);
    }
    // The root has already opened the link while starting, if a board was there. Without this
    // close, Open(-1) would succeed at once and leave the attempt log empty.
    rig.Link().CloseLink();
    rig.board.ClearLog();
    EXPECT_EQ(rig.Link().Open(-1), c.opens);
    EXPECT_EQ(rig.board.OpenAttemptLog(), ProbePaths(c.lastTried));
    EXPECT_EQ(rig.Link().GetName(), c.name);
    EXPECT_EQ(rig.Link().GetDeviceIndex(), c.index);
    EXPECT_EQ(rig.Link().IsOpen(-1), c.opens);
    EXPECT_EQ(rig.Link().IsOpen(c.index), c.opens);
    EXPECT_EQ(rig.board.OpenHandleCount(), c.opens ? 1 : 0);
  }
}

TEST(LinkProbe, EveryWriteWithoutABoardProbesAllDevicesAndFails) {
  MixerRig rig(std::set<int>{});
  rig.board.ClearLog();
  EXPECT_FALSE(rig.Link().SendPing());
  EXPECT_EQ(rig.board.OpenAttemptLog(), ProbePaths(31));
  EXPECT_FALSE(rig.Link().SendPing());
  // Two pings make two full rounds of 32 attempts: a failed probe is not remembered, so each later
  // write looks for a board again.
  EXPECT_EQ(rig.board.OpenAttempts(), 64);
  EXPECT_TRUE(rig.board.Requests().empty());
  ExpectClosed(rig.Link(), rig.board);
}

TEST(LinkProbe, AnOpenLinkIsKeptUnlessAnotherIndexIsAskedFor) {
  MixerRig rig({2, 5});
  CVelMixerUSB& link = rig.Link();
  ASSERT_EQ(link.GetDeviceIndex(), 2);
  // IsOpen with a number asks about that device only, so 5 is not open although it is present; -1
  // accepts whichever device is open.
  EXPECT_FALSE(link.IsOpen(0));
  EXPECT_TRUE(link.IsOpen(2));
  EXPECT_TRUE(link.IsOpen(-1));
  EXPECT_FALSE(link.IsOpen(5));

  rig.board.ClearLog();
  EXPECT_TRUE(link.Open(-1));
  EXPECT_TRUE(link.Open(2));
  EXPECT_EQ(rig.board.OpenAttempts(), 0);

  // Another index closes the link and probes from 0 again: the first board
  // that answers wins, not the one asked for.
  EXPECT_TRUE(link.Open(5));
  EXPECT_EQ(rig.board.OpenAttemptLog(), ProbePaths(2));
  EXPECT_EQ(link.GetName(), "Ezusb-2");
  EXPECT_EQ(link.GetDeviceIndex(), 2);
  // One open handle and no stray close show that the old handle was given back when the link moved
  // to a new one.
  EXPECT_EQ(rig.board.OpenHandleCount(), 1);
  EXPECT_EQ(rig.board.StrayCloseCount(), 0);
}

// --- Chunking and throttling --------------------------------------------------

TEST(LinkWrite, ChunksAndPausesFollowTheTransferLimits) {
  struct Case {
    const char* name;
    bool limit;
    std::int32_t block;
    std::int32_t delay;
    bool ok;
    Sizes requests;
    Sizes sleeps;
  };
  // A pause follows each request, the last one included, so 40 bytes in blocks of 16 give 16 + 16
  // + 8 and three pauses. A negative delay becomes 0 and a huge one kMaxDelayMs. A negative block
  // sends everything at once. Block 0 asks for 0 bytes, and as nothing moves, the write fails
  // after its one pause.
  const Case cases[] = {
      {"limit off", false, 20, 20, true, {40}, {}},
      {"block 20, delay 20", true, 20, 20, true, {20, 20}, {20, 20}},
      {"block larger than the command", true, 64, 20, true, {40}, {20}},
      {"block equal to the command", true, 40, 7, true, {40}, {7}},
      {"uneven blocks", true, 16, 5, true, {16, 16, 8}, {5, 5, 5}},
      {"negative block is no chunking", true, -1, 20, true, {40}, {20}},
      {"negative delay pauses 0", true, 20, -5, true, {20, 20}, {0, 0}},
      {"huge delay is capped", true, 20, 100000, true, {20, 20},
       {CVelMixerUSB::kMaxDelayMs, CVelMixerUSB::kMaxDelayMs}},
      {"block 0 fails after one empty request", true, 0, 20, false, {0}, {20}},
  };
  // The table is worked out for 40 bytes, so a changed kForty must stop the test here.
  ASSERT_EQ(kForty.size(), 40u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    rig.SetLimits(c.limit, c.block, c.delay);
    rig.board.ClearLog();
    EXPECT_EQ(WriteText(rig.Link(), kForty), c.ok);
    EXPECT_EQ(rig.WriteSizes(), c.requests);
    EXPECT_EQ(rig.SleepLengths(), c.sleeps);
    // Each pause follows its own request, the failed one included.
    const auto sleeps = rig.board.Sleeps();
    for (std::size_t i = 0; i < sleeps.size(); ++i) EXPECT_EQ(sleeps[i].requestsBefore, i + 1);
    if (c.ok) {
      EXPECT_EQ(rig.Accepted(), std::vector<std::string>{kForty});
      EXPECT_TRUE(rig.Link().IsOpen(0));
    } else {
      EXPECT_TRUE(rig.Accepted().empty());
      ExpectClosed(rig.Link(), rig.board);
    }
  }
}

TEST(LinkWrite, AShortTransferIsContinuedFromWhereTheBoardStopped) {
  struct Case {
    const char* name;
    bool limit;
    Sizes requests;
    Sizes transferred;
  };
  // The fault lets only 15 of the 40 bytes through, leaving 25. Without a limit they go in one
  // request; with blocks of 20 they need 20 and then 5, since blocks are cut from what is left and
  // not at fixed offsets.
  const Case cases[] = {
      {"limit off", false, {40, 25}, {15, 25}},
      {"block 20", true, {20, 20, 5}, {15, 20, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    rig.SetLimits(c.limit, 20, 0);
    rig.board.InjectFault(Fault(Kind::Short, Target::Write, 0, 15));
    rig.board.ClearLog();
    EXPECT_TRUE(WriteText(rig.Link(), kForty));
    EXPECT_EQ(rig.WriteSizes(), c.requests);
    EXPECT_EQ(rig.WriteTransfers(), c.transferred);
    const auto requests = rig.board.Requests();
    ASSERT_GE(requests.size(), 2u);
    // Byte 15 is the first one the board did not take, so the second request must neither repeat
    // nor skip a byte.
    EXPECT_EQ(std::string(requests[1].bytes.begin(), requests[1].bytes.end()),
              kForty.substr(15, c.requests[1]));
    EXPECT_EQ(rig.Accepted(), std::vector<std::string>{kForty});
    EXPECT_TRUE(rig.Link().IsOpen(0));
  }
}

// A failed or empty request closes the link, the rest of the command is
// dropped, and the next write starts with a fresh probe.
TEST(LinkWrite, AFailedRequestClosesTheLinkAndTheNextWriteReopensIt) {
  struct Case {
    const char* name;
    Kind kind;
    unsigned skip;
    std::int32_t block;
    std::size_t requests;
  };
  // A block of 64 holds the whole command, so its only request is the one that fails. With blocks
  // of 20 and a skip of 1, the first half arrives and the second request fails.
  const Case cases[] = {
      {"request fails", Kind::Fail, 0, 64, 1},
      {"zero bytes transferred", Kind::Zero, 0, 64, 1},
      {"second chunk fails", Kind::Fail, 1, 20, 2},
      {"second chunk moves nothing", Kind::Zero, 1, 20, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    rig.SetLimits(true, c.block, 0);
    rig.board.InjectFault(Fault(c.kind, Target::Write, c.skip));
    rig.board.ClearLog();
    EXPECT_FALSE(WriteText(rig.Link(), kForty));
    EXPECT_EQ(rig.WriteSizes().size(), c.requests);
    EXPECT_TRUE(rig.Accepted().empty());
    ExpectClosed(rig.Link(), rig.board);

    rig.board.ClearLog();
    EXPECT_TRUE(rig.Link().SendPing());
    EXPECT_EQ(rig.board.OpenAttemptLog(), ProbePaths(0));
    // The log holds just the ping: neither the rest of the dropped command nor a retry of it
    // follows the reopening.
    EXPECT_EQ(rig.board.CommandTexts(), std::vector<std::string>{"\\BK\\\\"});
    EXPECT_TRUE(rig.Link().IsOpen(0));
  }
}

TEST(LinkWrite, AWriteOfNoBytesClosesAnOpenLink) {
  MixerRig rig;
  rig.board.ClearLog();
  // A length of 0 counts as a failed write although no request is made, and it costs the link its
  // device.
  EXPECT_FALSE(rig.Link().Write(kForty.data(), 0));
  EXPECT_TRUE(rig.board.Requests().empty());
  ExpectClosed(rig.Link(), rig.board);
}

// Sending needs a mixer root above the link. One link here has no parent, the other only a plain
// CVelMixerBase. Both refuse to write without probing, and unlike a failed transfer this refusal
// does not close an open link.
TEST(LinkWrite, ALinkOutsideAMixerTreeSendsNothing) {
  SimBoard board;
  CVelMixerBase plainParent;
  CVelMixerUSB orphan(&board);
  CVelMixerUSB adopted(&board);
  adopted.SetParent(&plainParent);
  for (CVelMixerUSB* link : {&orphan, &adopted}) {
    EXPECT_FALSE(WriteText(*link, kForty));
    EXPECT_EQ(board.OpenAttempts(), 0) << "a closed link stays closed";
    ASSERT_TRUE(link->Open(-1));
    EXPECT_FALSE(WriteText(*link, kForty));
    EXPECT_FALSE(link->SendPing());
    EXPECT_TRUE(link->IsOpen(0)) << "an open link stays open";
    link->CloseLink();
    board.ClearLog();
  }
  EXPECT_TRUE(board.Requests().empty());
  EXPECT_TRUE(board.ReceivedBytes().empty());
}

// --- Read -------------------------------------------------------------------

TEST(LinkRead, ReadsTheReplyAndReportsAFailingOrEmptyRequest) {
  struct Case {
    const char* name;
    bool askForReply;
    std::vector<SimFault> faults;
    bool ok;
    Sizes requests;
    std::vector<std::uint8_t> buffer;  // after the read
  };
  // The fill value differs from the zeros in the reply, so bytes that arrived can be told from
  // bytes left alone.
  constexpr std::uint8_t u = 0xCC;  // untouched
  // After a short transfer the read asks for what is missing: 1 byte of 4 arrives, then 3 are
  // requested. Where two faults are queued, both count from the same first request, so Short cuts
  // that one to 2 bytes and Fail, with a skip of 1, hits the second.
  const Case cases[] = {
      {"whole reply", true, {}, true, {4}, {23, 0, 0, 0}},
      {"short transfer continued", true, {Fault(Kind::Short, Target::Read, 0, 1)}, true,
       {4, 3}, {23, 0, 0, 0}},
      {"request fails", true, {Fault(Kind::Fail, Target::Read)}, false, {4}, {u, u, u, u}},
      {"zero bytes end the read", true, {Fault(Kind::Zero, Target::Read)}, false, {4},
       {u, u, u, u}},
      {"failure keeps what arrived", true,
       {Fault(Kind::Short, Target::Read, 0, 2), Fault(Kind::Fail, Target::Read, 1)}, false,
       {4, 2}, {23, 0, u, u}},
      {"nothing to read", false, {}, false, {4}, {u, u, u, u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    if (c.askForReply) {
      // The size command leaves a reply waiting on the board; the ClearLog below discards neither
      // that reply nor the faults.
      ASSERT_TRUE(rig.Link().SendText(commands::kRegisterSize));
    }
    for (const SimFault& f : c.faults) rig.board.InjectFault(f);
    rig.board.ClearLog();
    std::vector<std::uint8_t> buffer(4, u);
    EXPECT_EQ(rig.Link().Read(buffer.data(), 4), c.ok);
    EXPECT_EQ(rig.ReadSizes(), c.requests);
    EXPECT_EQ(buffer, c.buffer);
    EXPECT_TRUE(rig.Link().IsOpen(0)) << "a read never closes the link";
  }
}

TEST(LinkRead, AClosedLinkOrAnEmptyReadSucceedsWithoutTouchingTheBoard) {
  MixerRig rig;
  ASSERT_TRUE(rig.Link().SendText(commands::kRegisterSize));
  std::uint8_t buffer[4] = {1, 2, 3, 4};
  rig.board.ClearLog();
  EXPECT_TRUE(rig.Link().Read(buffer, 0));
  EXPECT_TRUE(rig.board.Requests().empty());

  rig.Link().CloseLink();
  // A closed link reports success and leaves the buffer as it was, so true alone does not mean
  // that data arrived.
  EXPECT_TRUE(rig.Link().Read(buffer, 4));
  EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(rig.board.Requests().empty());
  EXPECT_EQ(rig.board.OpenAttempts(), 0) << "a read never opens the link";
  EXPECT_FALSE(rig.Link().IsOpen(-1));
}

}  // namespace
}  // namespace palvo::test
