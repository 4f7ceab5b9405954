/*
 * Prints board traffic by taking the place of one of the board's observers: each call goes to the
 * observer that was there before, then to the output. The constructor saves both observers and
 * replaces one; the destructor puts both back.
 */
#include "cli/traffic.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "board/sim_board.h"
#include "statements/line_output.h"
#include "statements/script.h"

namespace palvo {

namespace {

bool IsText(const std::vector<std::uint8_t>& bytes) {
  // A single tab or newline turns the whole run to hex.
  for (std::uint8_t b : bytes)
    if (b < 0x20 || b > 0x7E) return false;
  return !bytes.empty();
}

}  // namespace

// A failed write on pipe 2 that moved 3 of 8 bytes, "abc", gives "write 2 3/8 failed abc".
std::string RequestLine(const SimRequest& r) {
  std::string line = (r.direction == SimDirection::Write ? "write " : "read ") +
                     std::to_string(r.pipe) + " " + std::to_string(r.transferred) + "/" +
                     std::to_string(r.requested) + (r.ok ? "" : " failed");
  std::vector<std::uint8_t> moved(
      r.bytes.begin(), r.bytes.begin() + std::min<std::size_t>(r.transferred, r.bytes.size()));
  if (!moved.empty()) {
    line += ' ';
    line += IsText(moved) ? std::string(moved.begin(), moved.end())
                          : HexBytes(moved.data(), moved.size());
  }
  return line;
}

TrafficPrinter::TrafficPrinter(SimBoard& b, bool requests, LineOutput& out)
    : board(b), previousRequest(b.onRequest), previousCommand(b.onCommand) {
  // Scene effects reach the board from the watcher thread too; LineOutput
  // keeps each piece of traffic whole.
  if (requests) {
    board.onRequest = [&out, previous = previousRequest](const SimRequest& r) {
      if (previous) previous(r);
      out.Line(RequestLine(r));
    };
  } else {
    board.onCommand = [&out, previous = previousCommand](const SimCommand& c) {
      if (previous) previous(c);
      if (c.payload.empty())
        out.Line(c.text);
      else
        out.Lines({c.text, HexBytes(c.payload.data(), c.payload.size())});
    };
  }
}

TrafficPrinter::~TrafficPrinter() {
  // Overwrites whatever was installed meanwhile, so several printers on one board must go in the
  // reverse order of their creation.
  board.onRequest = std::move(previousRequest);
  board.onCommand = std::move(previousCommand);
}

}  // namespace palvo
