// Sharing the link between threads: the panel's thread and the frame-buffer
// watchers write at the same time, and the register exchange holds the link
// across a command and its reply.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/register_block.h"
#include "link/commands.h"
#include "tests/link/mixer_rig.h"

namespace palvo::test {
namespace {

constexpr int kCommandsPerThread = 300;

// Small blocks split every command into several requests, so that commands
// of two threads would mix on the wire if a write were not one unit.
TEST(LinkLock, ConcurrentWritersNeverInterleaveCommands) {
  MixerRig rig;
  rig.SetLimits(true, 3, 0);
  rig.board.ClearLog();

  std::vector<std::string> sent[2];
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kCommandsPerThread; ++i)
      sent[t].push_back(commands::Play(t + 1, t + 1, i));

  bool results[2] = {true, true};
  auto writer = [&](int t) {
    for (int i = 0; i < kCommandsPerThread; ++i)
      results[t] = rig.Link().SendPlay(t + 1, t + 1, i) && results[t];
  };
  std::thread a(writer, 0);
  std::thread b(writer, 1);
  a.join();
  b.join();
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);

  // Only whole commands, each thread's in its own order.
  const std::vector<SimCommand> log = rig.board.Commands();
  ASSERT_EQ(log.size(), 2u * kCommandsPerThread);
  std::vector<std::string> seen[2];
  for (const SimCommand& c : log) {
    ASSERT_EQ(c.status, SimCommand::Status::Accepted) << c.text << " " << c.reason;
    seen[c.text.rfind("\\MX\\P\\1\\", 0) == 0 ? 0 : 1].push_back(c.text);
  }
  EXPECT_EQ(seen[0], sent[0]);
  EXPECT_EQ(seen[1], sent[1]);
}

// Two register readers and a pinger share the link: each size request is
// answered by its own block request, and every reader gets the board's block.
TEST(LinkLock, RegisterExchangesStayTogetherUnderConcurrentWrites) {
  MixerRig rig;
  std::vector<std::uint8_t> block(kSimRegisterBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(0x40 + i);
  rig.board.SetRegisterBlock(block);
  rig.board.ClearLog();

  constexpr int kReads = 100;
  int good[2] = {0, 0};
  auto reader = [&](int t) {
    for (int i = 0; i < kReads; ++i) {
      RegisterBlock out{};
      if (ReadRegisterBlock(&rig.Link(), &out) == RegisterReadResult::Ok &&
          std::vector<std::uint8_t>(out.begin(), out.end()) == block)
        ++good[t];
    }
  };
  bool pings = true;
  auto pinger = [&] {
    for (int i = 0; i < 2 * kReads; ++i) pings = rig.Link().SendPing() && pings;
  };
  std::thread r1(reader, 0);
  std::thread r2(reader, 1);
  std::thread p(pinger);
  r1.join();
  r2.join();
  p.join();

  EXPECT_EQ(good[0], kReads);
  EXPECT_EQ(good[1], kReads);
  EXPECT_TRUE(pings);
  const std::vector<std::string> texts = rig.board.CommandTexts();
  ASSERT_EQ(texts.size(), 4u * kReads + 2u * kReads);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == commands::kRegisterSize) {
      ASSERT_LT(i + 1, texts.size());
      EXPECT_EQ(texts[i + 1], commands::kRegisterRead) << "at entry " << i;
    }
  }
  EXPECT_EQ(rig.board.PendingReplySize(), 0u);
}

}  // namespace
}  // namespace palvo::test
