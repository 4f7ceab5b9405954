// The register exchanges: the block size and block requests with their
// replies, and the register write with its 23 raw bytes.
#include "dialogs/register_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "tests/link/mixer_rig.h"

namespace palvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Texts = std::vector<std::string>;
using Kind = SimFault::Kind;
using Target = SimFault::Target;
using Result = RegisterReadResult;

// Gives each byte its own index as value, so a shifted or misplaced copy shows up as a wrong
// number. The cast would wrap from 256 on; the longest block here is 100.
Bytes Counting(std::size_t length) {
  Bytes b(length);
  for (std::size_t i = 0; i < length; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Copies the characters without a terminating null, so the result can be compared with the raw
// bytes of a request.
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(LinkRegisters, ReadAsksForTheCountThenTheBlockAndKeepsTheFirst23Bytes) {
  const std::string size = commands::kRegisterSize;
  const std::string read = commands::kRegisterRead;
  struct Case {
    const char* name;
    std::size_t blockLength;
    // With nullopt the reported count follows the block's length, as the second entry of `reads`
    // shows: a 30-byte block is read with 30.
    std::optional<std::uint32_t> reportedCount;
    // The last argument of Fault is how many matching operations pass first: a read fault with 1
    // lets the count through and breaks the block read.
    std::vector<SimFault> faults;
    bool unplugged;
    Result result;
    Texts commands;
    // Sizes asked for, in order: 4 bytes for the count, then as many as the count says. A refused
    // count ends the list after the 4, with no block request sent.
    std::vector<std::uint32_t> reads;
  };
  const Case cases[] = {
      {"23 registers", 23, std::nullopt, {}, false, Result::Ok, {size, read}, {4, 23}},
      {"a longer block", 30, std::nullopt, {}, false, Result::Ok, {size, read}, {4, 30}},
      {"a block as long as the reply buffer", 100, std::nullopt, {}, false, Result::Ok,
       {size, read}, {4, 100}},
      {"a shorter block", 10, std::nullopt, {}, false, Result::Ok, {size, read}, {4, 10}},
      {"a count of 1000 is refused", 23, 1000, {}, false, Result::CountTooLarge, {size}, {4}},
      {"a count of 101 is refused", 23, 101, {}, false, Result::CountTooLarge, {size}, {4}},
      {"the count read fails", 23, std::nullopt, {Fault(Kind::Fail, Target::Read)}, false,
       Result::SizeReadFailed, {size}, {4}},
      {"the count read is empty", 23, std::nullopt, {Fault(Kind::Zero, Target::Read)}, false,
       Result::SizeReadFailed, {size}, {4}},
      {"the block read fails", 23, std::nullopt, {Fault(Kind::Fail, Target::Read, 1)}, false,
       Result::BlockReadFailed, {size, read}, {4, 23}},
      {"the size request cannot be written", 23, std::nullopt,
       {Fault(Kind::Fail, Target::Write)}, false, Result::SizeReadFailed, {}, {}},
      {"the block request cannot be written", 23, std::nullopt,
       {Fault(Kind::Fail, Target::Write, 1)}, false, Result::BlockReadFailed, {size}, {4}},
      {"no board", 23, std::nullopt, {}, true, Result::SizeReadFailed, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    const Bytes block = Counting(c.blockLength);
    rig.board.SetRegisterBlock(block);
    rig.board.SetReportedRegisterCount(c.reportedCount);
    for (const SimFault& f : c.faults) rig.board.InjectFault(f);
    // Closing the link is not enough to act as a missing board, because a read may reopen it; with
    // no device present the reopening finds nothing.
    if (c.unplugged) {
      rig.Link().CloseLink();
      rig.board.SetPresentDevices({});
    }
    rig.board.ClearLog();

    RegisterBlock out;
    // A filler the counting blocks never contain (they stop at 99), so untouched bytes can be told
    // from copied ones and from zero padding.
    out.fill(0xAA);
    EXPECT_EQ(ReadRegisterBlock(&rig.Link(), &out), c.result);
    EXPECT_EQ(rig.Accepted(), c.commands);
    EXPECT_EQ(rig.ReadSizes(), c.reads);
    if (c.result == Result::Ok) {
      // A short block is padded with zeros: 10 bytes give 0 to 9 and then thirteen zeros. Of 30
      // bytes the first 23 count.
      Bytes expected(23, 0);
      std::copy_n(block.begin(), std::min<std::size_t>(23, block.size()), expected.begin());
      EXPECT_EQ(Bytes(out.begin(), out.end()), expected);
      EXPECT_EQ(rig.board.PendingReplySize(), 0u) << "the whole reply was read";
    } else {
      EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(23, 0xAA)) << "left as it was";
    }
  }
  // Both pointers are null, so the missing link has to be answered before the output is touched.
  EXPECT_EQ(ReadRegisterBlock(nullptr, nullptr), Result::NoLink);
}

TEST(LinkRegisters, WriteSendsTheCommandThenThe23BytesInTwoWrites) {
  MixerRig rig;
  RegisterBlock block;
  // Runs down from 0xF0 to 0xDA, so order and offset are both visible in the comparison.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0xF0 - i);
  block[5] = '\\';  // raw bytes belong to the write whatever they look like
  // Two backslashes in a row are also how the command text ends, which makes this pair the one
  // most easily taken for a terminator.
  block[6] = '\\';
  rig.board.ClearLog();
  EXPECT_TRUE(WriteRegisterBlock(&rig.Link(), block));

  const auto requests = rig.board.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Without the C++ escapes this is \MX\U\23\\, ten characters, and no null byte follows them.
  EXPECT_EQ(requests[0].bytes, ToBytes("\\MX\\U\\23\\\\"));
  EXPECT_EQ(requests[0].bytes.size(), 10u);
  EXPECT_EQ(requests[1].bytes, Bytes(block.begin(), block.end()));
  // The board joins the two writes into one log entry: the text from the first, the payload from
  // the second.
  const auto log = rig.board.Commands();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].status, SimCommand::Status::Accepted);
  EXPECT_EQ(log[0].text, commands::kRegisterWrite);
  EXPECT_EQ(log[0].payload, Bytes(block.begin(), block.end()));
  EXPECT_EQ(rig.board.RegisterBlock(), Bytes(block.begin(), block.end()));
}

// The 23 bytes never go out without their command: on a link reopened after
// a failed command they would reach the board as commands of their own.
TEST(LinkRegisters, AFailedWriteLeavesTheBoardsRegistersAlone) {
  struct Case {
    const char* name;
    // Writes that succeed before the fault. 0 breaks the command, so one request is seen; 1 lets
    // it pass and breaks the bytes, so two are.
    unsigned skip;
    std::size_t requests;
  };
  const Case cases[] = {
      {"the command fails", 0, 1},
      {"the bytes fail", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixerRig rig;
    const Bytes before = rig.board.RegisterBlock();
    RegisterBlock block;
    block.fill('\\');
    rig.board.InjectFault(Fault(Kind::Fail, Target::Write, c.skip));
    rig.board.ClearLog();
    EXPECT_FALSE(WriteRegisterBlock(&rig.Link(), block));
    // The failing write is counted as well, so 1 in the first case means that the bytes were not
    // tried after the command failed.
    EXPECT_EQ(rig.WriteSizes().size(), c.requests);
    EXPECT_TRUE(rig.Accepted().empty());
    EXPECT_EQ(rig.board.RegisterBlock(), before);
    EXPECT_FALSE(rig.Link().IsOpen(-1));
  }
  EXPECT_FALSE(WriteRegisterBlock(nullptr, RegisterBlock{}));
}

}  // namespace
// The register texts read the way "%x" reads them.
TEST(LinkRegisters, RegisterTextsParseAsHexadecimal) {
  // The low byte of the parsed number is kept: "1ff" is 511 and gives 0xff, "-0x10" is -16 and
  // gives 0xf0. Parsing stops at the first character that is no digit, so "12g4" gives 0x12, and
  // text without digits gives 0.
  struct Case {
    const char* text;
    std::uint8_t value;
  } cases[] = {
      {"ff", 0xff},   {"1F", 0x1f},  {"0x10", 0x10}, {"0X7", 0x07},  {"1ff", 0xff},
      {"", 0},        {"zz", 0},     {"0x", 0},      {"  a", 0x0a},  {"\t\n3c", 0x3c},
      {"12g4", 0x12}, {"-1", 0xff},  {"+5", 0x05},   {"-0x10", 0xf0}, {"7 8", 0x07},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseRegisterText(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace palvo::test
