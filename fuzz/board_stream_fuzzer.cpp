// The simulated board's command stream: the input is the bytes a host writes
// on the command pipe. They are written three ways on fresh boards: in one
// request, one byte a request, and in requests of pseudo-random sizes (drawn
// from the input's hash) with short, zero-byte and failed transfers injected
// and the rest sent again, as the link does, and replies read in between.
//
// However the bytes are split, the board must end in the same state, log the
// same commands (garbage runs, which a request boundary may cut in two,
// compare joined), queue the same reply bytes, and account for every byte it
// took: the texts and payloads of its log, in order, are exactly the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board/sim_board.h"
#include "fuzz/fuzz_support.h"

namespace {

using palvo::SimBoard;
using palvo::SimCommand;
using palvo::fuzz::Require;

struct Outcome {
  std::vector<SimCommand> commands;  // garbage runs joined
  std::string accounted;             // texts and payloads of the log, in order
  std::string replies;               // every byte read from the reply pipe
  std::string state;                 // the board's state, described
};

// Small deterministic generator for the split sizes (splitmix64).
class Splits {
 public:
  explicit Splits(std::uint64_t seed) : state(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state;
};

std::uint64_t Hash(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

std::string Join(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

void ReadReply(SimBoard& board, palvo::DeviceHandle handle, std::size_t want, std::string* out) {
  if (want == 0) return;
  std::vector<std::uint8_t> buffer(want);
  std::uint32_t transferred = 0;
  if (board.BulkRead(handle, palvo::kReplyPipe, buffer.data(),
                     static_cast<std::uint32_t>(want), &transferred)) {
    Require(transferred <= want, "a read delivers no more than asked");
    out->append(reinterpret_cast<const char*>(buffer.data()), transferred);
  }
}

// Writes all of `data` in the pieces `next` chooses, sending again what a
// request did not transfer.
template <typename NextPiece, typename BetweenRequests>
Outcome Feed(const std::uint8_t* data, std::size_t size, NextPiece next, BetweenRequests between) {
  SimBoard board;
  const palvo::DeviceHandle handle = board.Open(SimBoard::DevicePath(0));
  Require(handle != palvo::kInvalidDevice, "the board opens");
  Outcome outcome;
  std::size_t sent = 0;
  int stalled = 0;
  while (sent < size) {
    const std::size_t piece = std::clamp<std::size_t>(next(size - sent), 1, size - sent);
    between(board, handle, &outcome.replies);
    std::uint32_t transferred = 0;
    board.BulkWrite(handle, palvo::kCommandPipe, data + sent, static_cast<std::uint32_t>(piece),
                    &transferred);
    Require(transferred <= piece, "a write transfers no more than offered");
    sent += transferred;
    // Injected faults are finite, so a stream always gets through.
    stalled = transferred == 0 ? stalled + 1 : 0;
    Require(stalled < 64, "the board takes bytes again once its faults are spent");
  }
  ReadReply(board, handle, board.PendingReplySize(), &outcome.replies);
  board.Close(handle);

  // The log's own formatting runs over every entry too: it must take any bytes.
  for (const palvo::SimRequest& request : board.Requests()) palvo::FormatRequest(request);
  for (const SimCommand& command : board.Commands()) {
    outcome.accounted += command.text + Join(command.payload);
    palvo::FormatCommand(command);
    if (command.status == SimCommand::Status::Garbage && !outcome.commands.empty() &&
        outcome.commands.back().status == SimCommand::Status::Garbage) {
      outcome.commands.back().text += command.text;
      continue;
    }
    outcome.commands.push_back(command);
    // Where a garbage run was cut decides which piece carries which reason.
    if (command.status == SimCommand::Status::Garbage) outcome.commands.back().reason.clear();
    outcome.commands.back().timeMs = 0;
  }
  Require(Join(board.ReceivedBytes()) == std::string(reinterpret_cast<const char*>(data), size),
          "the board took every byte written, in order");

  std::string& s = outcome.state;
  for (int slot = 0; slot < palvo::kSimSlotCount; ++slot) {
    if (auto state = board.StateSlot(slot)) {
      s += "state " + std::to_string(slot) + ":";
      for (int v : state->routes) s += " " + std::to_string(v);
      s += " " + std::to_string(state->keyer);
      for (int v : state->levels) s += " " + std::to_string(v);
      s += " " + std::to_string(state->outputLevel) + "\n";
    }
    if (auto t = board.TransitionSlot(slot)) {
      s += "transition " + std::to_string(slot) + ": " + t->kind + " " + std::to_string(t->steps) +
           " " + std::to_string(t->fromState) + " " + std::to_string(t->toState) + "\n";
    }
  }
  s += board.DescribeOutput(1) + "\n" + board.DescribeOutput(2) + "\n";
  if (auto v = board.VideoSetup()) {
    s += std::string("video ") + v->genlock + " " + std::to_string(v->horizontalDelay) + " " +
         std::to_string(v->verticalDelay) + " " + std::to_string(v->lines);
    for (int f : v->shape) s += " " + std::to_string(f);
    for (int f : v->ancillary) s += " " + std::to_string(f);
    for (int f : v->keyer) s += " " + std::to_string(f);
    s += "\n";
  }
  if (auto hd = board.HdSetup())
    s += "hd " + std::to_string(hd->reset) + " " + hd->token + " " + std::to_string(hd->sharpness) + "\n";
  s += "registers " + palvo::fuzz::Escaped(Join(board.RegisterBlock())) + "\n";
  s += "pings " + std::to_string(board.PingCount()) + " shutdown " +
       std::to_string(board.ShutdownSeen()) + "\n";
  return outcome;
}

std::string Describe(const std::vector<SimCommand>& commands) {
  std::string out;
  for (const SimCommand& command : commands) out += palvo::FormatCommand(command) + "\n";
  return out;
}

void RequireSame(const Outcome& a, const Outcome& b, const char* how) {
  Require(a.commands.size() == b.commands.size() &&
              std::equal(a.commands.begin(), a.commands.end(), b.commands.begin(),
                         [](const SimCommand& x, const SimCommand& y) {
                           return x.status == y.status && x.text == y.text &&
                                  x.payload == y.payload && x.reason == y.reason;
                         }),
          std::string("the board logs the same commands when the stream is written ") + how,
          "in one request:\n" + Describe(a.commands) + how + ":\n" + Describe(b.commands));
  Require(a.state == b.state,
          std::string("the board ends in the same state when the stream is written ") + how,
          "in one request:\n" + a.state + how + ":\n" + b.state);
  Require(a.replies == b.replies,
          std::string("the board replies the same when the stream is written ") + how);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto noReads = [](SimBoard&, palvo::DeviceHandle, std::string*) {};
  const Outcome whole = Feed(
      data, size, [](std::size_t rest) { return rest; }, noReads);
  const std::string input(reinterpret_cast<const char*>(data), size);
  Require(whole.accounted == input, "every byte the board took is in its log, in order",
          "written: " + palvo::fuzz::Escaped(input) +
              "\nlogged:  " + palvo::fuzz::Escaped(whole.accounted));

  const Outcome bytes = Feed(
      data, size, [](std::size_t) { return std::size_t{1}; }, noReads);
  RequireSame(whole, bytes, "one byte a request");

  Splits splits(Hash(data, size));
  const Outcome pieces = Feed(
      data, size,
      [&splits](std::size_t rest) {
        // Mostly small pieces, now and then a large one.
        return splits.Below(8) == 0 ? 1 + splits.Below(rest) : 1 + splits.Below(32);
      },
      [&splits](SimBoard& board, palvo::DeviceHandle handle, std::string* replies) {
        switch (splits.Below(8)) {
          case 0:
            board.InjectFault({.kind = palvo::SimFault::Kind::Short,
                               .target = palvo::SimFault::Target::Write,
                               .bytes = static_cast<std::uint32_t>(splits.Below(16))});
            break;
          case 1:
            board.InjectFault({.kind = palvo::SimFault::Kind::Zero,
                               .target = palvo::SimFault::Target::Write});
            break;
          case 2:
            board.InjectFault({.kind = palvo::SimFault::Kind::Fail,
                               .target = palvo::SimFault::Target::Write});
            break;
          case 3:
            ReadReply(board, handle, splits.Below(board.PendingReplySize() + 1), replies);
            break;
          default:
            break;
        }
      });
  RequireSame(whole, pieces, "in pieces of random sizes, faults among them");
  return 0;
}
