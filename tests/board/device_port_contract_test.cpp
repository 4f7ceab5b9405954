// The device-port contract (platform/device_port.h), run against every port
// the build has through a factory per implementation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "platform/device_port.h"
#include "tests/board/device_port_factories.h"

namespace palvo {
namespace {

using test::DevicePortRig;
using test::DevicePortRigFactory;
using Bytes = std::vector<std::uint8_t>;

// The simulated board, shaped through its fault injection.
class SimRig : public DevicePortRig {
 public:
  // Boards 0 and 1 are attached before a test can open anything, which is the set the rig
  // interface promises; paths to other numbers must find nothing.
  SimRig() { board.SetPresentDevices({0, 1}); }

  DevicePort& Port() override { return board; }
  void LimitNextRequest(std::uint32_t bytes) override {
    // A limit of 0 needs a fault kind of its own. Both kinds still count as successful requests,
    // unlike the one FailNextRequest() injects.
    board.InjectFault({bytes == 0 ? SimFault::Kind::Zero : SimFault::Kind::Short,
                       SimFault::Target::Any, 0, 1, bytes});
  }
  void FailNextRequest() override {
    board.InjectFault({SimFault::Kind::Fail, SimFault::Target::Any, 0, 1, 0});
  }
  // The board answers "\MX\X\\" with its register block.
  Bytes QueueReply(DeviceHandle handle, std::uint32_t count) override {
    Bytes block(count);
    // Consecutive values from 0xC0 up make a lost, repeated or shifted byte show in a comparison;
    // 4 bytes give C0 C1 C2 C3.
    for (std::uint32_t i = 0; i < count; ++i) block[i] = static_cast<std::uint8_t>(0xC0 + i);
    board.SetRegisterBlock(block);
    // Taken before the rig's own request and before the log is cleared. It already includes
    // `earlier`, so a second QueueReply() loses nothing from the first.
    const Bytes before = Received();
    const std::string ask = "\\MX\\X\\\\";
    std::uint32_t transferred = 0;
    // This is an ordinary write on the test's open handle, so a fault injected beforehand would be
    // spent here instead of on the request under test.
    EXPECT_TRUE(board.BulkWrite(handle, kCommandPipe,
                                reinterpret_cast<const std::uint8_t*>(ask.data()),
                                static_cast<std::uint32_t>(ask.size()), &transferred));
    // Drops the 7 bytes of `ask` from the log, so that Received() shows only what the test itself
    // wrote.
    board.ClearLog();
    earlier = before;
    return block;
  }
  Bytes Received() const override {
    Bytes bytes = earlier;
    const Bytes now = board.ReceivedBytes();
    bytes.insert(bytes.end(), now.begin(), now.end());
    return bytes;
  }
  int HandlesHeld() const override { return board.OpenHandleCount(); }

 private:
  SimBoard board;
  Bytes earlier;  // what the board had received before the rig's own request
};

std::vector<DevicePortRigFactory> AllPortFactories() {
  std::vector<DevicePortRigFactory> factories = {
      DevicePortRigFactory{"Sim", [] { return std::make_unique<SimRig>(); }}};
  // The vector returned here lives until the loop ends, so its elements can be bound by non-const
  // reference and moved from.
  for (DevicePortRigFactory& factory : test::SystemDevicePortRigFactories())
    factories.push_back(std::move(factory));
  return factories;
}

std::string BoardPath(int number) { return "\\\\.\\Ezusb-" + std::to_string(number); }

// Differs from the simulated board's reply bytes, which start at 0xC0, so a byte still at 0x55 was
// not written by a read.
constexpr std::uint8_t kUntouched = 0x55;
const Bytes kPing = {'\\', 'B', 'K', '\\', '\\'};  // 5 bytes

// How the board is told to answer the request under test.
enum class Shape { Whole, Limit, Fail };

struct TransferCase {
  const char* name;
  Shape shape;
  std::uint32_t limit;  // Shape::Limit only
  // What the first request must return. A short or empty transfer is still a success, so only
  // `transferred` tells the caller how much is left.
  bool ok;
  std::uint32_t transferred;
};

// Requests of 10 bytes.
const TransferCase kTransfers[] = {
    {"whole", Shape::Whole, 0, true, 10},
    {"short", Shape::Limit, 4, true, 4},
    {"one byte", Shape::Limit, 1, true, 1},
    {"zero bytes", Shape::Limit, 0, true, 0},
    {"fails", Shape::Fail, 0, false, 0},
};

class DevicePortContract : public ::testing::TestWithParam<DevicePortRigFactory> {
 protected:
  void SetUp() override {
    rig = GetParam().make();
    // A fatal failure in SetUp() keeps GoogleTest from running the test body, so the tests use
    // `rig` without checking it.
    ASSERT_NE(rig, nullptr);
  }

  // Looked up on each call because Restart() replaces the rig; a reference kept across it would
  // dangle.
  DevicePort& Port() { return rig->Port(); }

  // A fresh port and board with board 0 open, for each case of a table.
  DeviceHandle Restart() {
    // The old rig goes first: a rig may stand for a process-wide resource
    // (the emulated USB bus) that only one can hold at a time.
    rig.reset();
    rig = GetParam().make();
    return Port().Open(BoardPath(0));
  }

  // Call it directly before the request under test, as the shape falls on whichever bulk request
  // comes next. Shape::Whole does nothing, since a rig left alone transfers everything.
  void ShapeNext(const TransferCase& c) {
    if (c.shape == Shape::Limit) rig->LimitNextRequest(c.limit);
    if (c.shape == Shape::Fail) rig->FailNextRequest();
  }

  std::unique_ptr<DevicePortRig> rig;
};

TEST_P(DevicePortContract, OpenGivesEachAttachedBoardItsOwnHandle) {
  const DeviceHandle first = Port().Open(BoardPath(0));
  const DeviceHandle second = Port().Open(BoardPath(1));
  ASSERT_NE(first, kInvalidDevice);
  ASSERT_NE(second, kInvalidDevice);
  EXPECT_NE(first, second);
  EXPECT_EQ(rig->HandlesHeld(), 2);

  // Each handle reaches its own board: closing one leaves the other working.
  Port().Close(first);
  EXPECT_EQ(rig->HandlesHeld(), 1);
  std::uint32_t transferred = 0;
  EXPECT_TRUE(Port().BulkWrite(second, kCommandPipe, kPing.data(), 5, &transferred));
  EXPECT_EQ(transferred, 5u);
  EXPECT_EQ(rig->Received(), kPing);
  Port().Close(second);
  EXPECT_EQ(rig->HandlesHeld(), 0);
}

TEST_P(DevicePortContract, OpenOfAPathWithNoBoardGivesTheInvalidHandle) {
  // Two numbers with no board attached, a path without its number, one without the device prefix,
  // and an empty path.
  for (const char* path : {"\\\\.\\Ezusb-2", "\\\\.\\Ezusb-31", "\\\\.\\Ezusb-", "Ezusb-0", ""}) {
    SCOPED_TRACE(path);
    const DeviceHandle h = Port().Open(path);
    EXPECT_EQ(h, kInvalidDevice);
    EXPECT_EQ(rig->HandlesHeld(), 0);
    // The port holds nothing for it: a request on what it gave reaches no board.
    std::uint32_t transferred = 99;
    EXPECT_FALSE(Port().BulkWrite(h, kCommandPipe, kPing.data(), 5, &transferred));
    // It started at 99, so a zero here proves that the port writes the count on failure too.
    EXPECT_EQ(transferred, 0u);
  }
  EXPECT_TRUE(rig->Received().empty());
  // A failed open leaves the port able to open a board.
  const DeviceHandle h = Port().Open(BoardPath(0));
  EXPECT_NE(h, kInvalidDevice);
  Port().Close(h);
}

TEST_P(DevicePortContract, AWriteReportsWhatTheBoardTookAndTheNextTakesTheRest) {
  const Bytes data = {'\\', 'M', 'X', '\\', 'P', '\\', '1', '\\', '\\', '\\'};
  for (const TransferCase& c : kTransfers) {
    SCOPED_TRACE(c.name);
    const DeviceHandle h = Restart();
    ASSERT_NE(h, kInvalidDevice);
    ShapeNext(c);
    std::uint32_t transferred = 12345;
    EXPECT_EQ(Port().BulkWrite(h, kCommandPipe, data.data(), 10, &transferred), c.ok);
    EXPECT_EQ(transferred, c.transferred);
    // The board must hold exactly the reported prefix. For "short" that is the first 4 bytes,
    // \MX\, which leaves 6 for the next request.
    EXPECT_EQ(rig->Received(), Bytes(data.begin(), data.begin() + c.transferred));

    // The handle stays usable, and what the board did not take goes in the
    // next request.
    const std::uint32_t rest = 10 - c.transferred;
    transferred = 12345;
    // After the "whole" case `rest` is 0, so this also requires an empty write to succeed and
    // report 0.
    EXPECT_TRUE(Port().BulkWrite(h, kCommandPipe, data.data() + c.transferred, rest, &transferred));
    EXPECT_EQ(transferred, rest);
    EXPECT_EQ(rig->Received(), data);
    Port().Close(h);
  }
}

TEST_P(DevicePortContract, AReadFillsOnlyWhatItReportsAndTheNextDeliversTheRest) {
  for (const TransferCase& c : kTransfers) {
    SCOPED_TRACE(c.name);
    const DeviceHandle h = Restart();
    ASSERT_NE(h, kInvalidDevice);
    // The reply is queued before the request is shaped, because queueing may itself send a request
    // that would use up the limit or failure.
    const Bytes reply = rig->QueueReply(h, 10);
    ShapeNext(c);
    // Two bytes longer than the 10 requested, so a port that writes past the requested length
    // changes the tail.
    Bytes buffer(12, kUntouched);
    std::uint32_t transferred = 12345;
    EXPECT_EQ(Port().BulkRead(h, kReplyPipe, buffer.data(), 10, &transferred), c.ok);
    EXPECT_EQ(transferred, c.transferred);
    Bytes expected(12, kUntouched);
    // For "one byte" this expects the first reply byte followed by eleven bytes of 0x55; for
    // "fails" all twelve stay 0x55.
    std::copy(reply.begin(), reply.begin() + c.transferred, expected.begin());
    EXPECT_EQ(buffer, expected);

    const std::uint32_t rest = 10 - c.transferred;
    transferred = 12345;
    EXPECT_TRUE(Port().BulkRead(h, kReplyPipe, buffer.data() + c.transferred, rest, &transferred));
    EXPECT_EQ(transferred, rest);
    // The second read continues at the offset where the first stopped, so the ten bytes must now
    // be complete and in order, with the two spare ones untouched.
    std::copy(reply.begin(), reply.end(), expected.begin());
    EXPECT_EQ(buffer, expected);
    Port().Close(h);
  }
}

TEST_P(DevicePortContract, RequestsOnAHandleThePortDoesNotHoldFailAndReachNoBoard) {
  const DeviceHandle live = Port().Open(BoardPath(1));
  const DeviceHandle closed = Port().Open(BoardPath(0));
  ASSERT_NE(live, kInvalidDevice);
  ASSERT_NE(closed, kInvalidDevice);
  const Bytes reply = rig->QueueReply(live, 4);
  Port().Close(closed);
  // Built from both handles plus an offset to land away from either; the check in the loop
  // confirms that it is not the live one.
  const DeviceHandle neverIssued = live + closed + 0x10000;

  for (DeviceHandle bad : {closed, kInvalidDevice, DeviceHandle{0}, neverIssued}) {
    SCOPED_TRACE(bad);
    ASSERT_NE(bad, live);
    std::uint32_t transferred = 99;
    EXPECT_FALSE(Port().BulkWrite(bad, kCommandPipe, kPing.data(), 5, &transferred));
    EXPECT_EQ(transferred, 0u);
    Bytes buffer(4, kUntouched);
    transferred = 99;
    EXPECT_FALSE(Port().BulkRead(bad, kReplyPipe, buffer.data(), 4, &transferred));
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(buffer, Bytes(4, kUntouched));
    Port().Close(bad);
    // Closing a handle the port does not hold must release nothing, so the one on board 1 remains.
    EXPECT_EQ(rig->HandlesHeld(), 1);
  }

  // Nothing reached a board: no bytes were taken, and the reply waiting on the
  // open handle is still whole.
  EXPECT_TRUE(rig->Received().empty());
  Bytes buffer(4, kUntouched);
  std::uint32_t transferred = 0;
  EXPECT_TRUE(Port().BulkRead(live, kReplyPipe, buffer.data(), 4, &transferred));
  EXPECT_EQ(transferred, 4u);
  EXPECT_EQ(buffer, reply);
  Port().Close(live);
}

TEST_P(DevicePortContract, ARequestOnAPipeTheBoardDoesNotServeReachesNoOtherPipe) {
  struct Case {
    bool write;
    std::uint32_t pipe;
  };
  // Each direction is tried on the other direction's pipe and on pipe 0.
  const Case cases[] = {
      {true, kReplyPipe}, {true, 0}, {false, kCommandPipe}, {false, 0},
  };
  const DeviceHandle h = Port().Open(BoardPath(0));
  ASSERT_NE(h, kInvalidDevice);
  const Bytes reply = rig->QueueReply(h, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pipe) + (c.write ? " write" : " read"));
    // One buffer is the source for writes and the target for reads; in both cases it must come out
    // unchanged.
    Bytes buffer(4, kUntouched);
    std::uint32_t transferred = 99;
    EXPECT_FALSE(c.write ? Port().BulkWrite(h, c.pipe, buffer.data(), 4, &transferred)
                         : Port().BulkRead(h, c.pipe, buffer.data(), 4, &transferred));
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(buffer, Bytes(4, kUntouched));
  }
  EXPECT_TRUE(rig->Received().empty());
  Bytes buffer(4, kUntouched);
  std::uint32_t transferred = 0;
  // The reply queued before the loop must still be whole, which shows that the refused reads
  // consumed none of it.
  EXPECT_TRUE(Port().BulkRead(h, kReplyPipe, buffer.data(), 4, &transferred));
  EXPECT_EQ(buffer, reply);
  Port().Close(h);
}

TEST_P(DevicePortContract, ClosingTwiceIsHarmless) {
  const DeviceHandle h = Port().Open(BoardPath(0));
  ASSERT_NE(h, kInvalidDevice);
  Port().Close(h);
  Port().Close(h);
  // The count would be -1 if the second Close() had released the handle again.
  EXPECT_EQ(rig->HandlesHeld(), 0);

  // The port must still be usable after a double close, and the same holds for the newly opened
  // handle.
  const DeviceHandle again = Port().Open(BoardPath(0));
  ASSERT_NE(again, kInvalidDevice);
  EXPECT_EQ(rig->HandlesHeld(), 1);
  std::uint32_t transferred = 0;
  EXPECT_TRUE(Port().BulkWrite(again, kCommandPipe, kPing.data(), 5, &transferred));
  EXPECT_EQ(transferred, 5u);
  Port().Close(again);
  Port().Close(again);
  EXPECT_EQ(rig->HandlesHeld(), 0);
}

// The factory's name becomes the last part of each test name, as in
// Ports/DevicePortContract.ClosingTwiceIsHarmless/Sim. GoogleTest needs these names to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Ports, DevicePortContract, ::testing::ValuesIn(AllPortFactories()),
    [](const ::testing::TestParamInfo<DevicePortRigFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace palvo
