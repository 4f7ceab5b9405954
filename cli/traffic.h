// The board traffic on standard output: every command the simulated board
// receives, or every bulk request, one line each, printed when the board
// receives it.
#pragma once

#include <functional>
#include <string>

namespace palvo {

class LineOutput;
class SimBoard;
struct SimRequest;

struct SimCommand;

// While it lives, each command goes to `out` as the board completes it (a
// register write's raw bytes follow on the next line as hex), or with
// `requests` each bulk request as RequestLine shows it. Observers the board
// already had (the command log the "sim" port keeps for PALVO_BOARD_LOG) are
// still called, before the printing; they are the board's observers again
// once the printer is gone. `board` and `out` must outlive the printer.
class TrafficPrinter {
 public:
  TrafficPrinter(SimBoard& board, bool requests, LineOutput& out);
  ~TrafficPrinter();
  TrafficPrinter(const TrafficPrinter&) = delete;
  TrafficPrinter& operator=(const TrafficPrinter&) = delete;

 private:
  SimBoard& board;
  std::function<void(const SimRequest&)> previousRequest;
  std::function<void(const SimCommand&)> previousCommand;
};

// One bulk request: direction and pipe, bytes transferred of bytes asked, a
// failure, then the bytes moved (as text when every byte is printable ASCII,
// else as hex).
std::string RequestLine(const SimRequest& request);

}  // namespace palvo
