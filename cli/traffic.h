// The board traffic on standard output: every command the simulated board
// receives, or every bulk request, one line each, printed when the board
// receives it.
#pragma once

#include <string>

namespace palvo {

class LineOutput;
class SimBoard;
struct SimRequest;

// Sets the board's observers so that each command goes to `out` as the board
// completes it (a register write's raw bytes follow on the next line as hex),
// or with `requests` each bulk request as RequestLine shows it. `out` must
// outlive the observers; StopPrintingTraffic clears them.
void PrintTraffic(SimBoard& board, bool requests, LineOutput& out);
void StopPrintingTraffic(SimBoard& board);

// One bulk request: direction and pipe, bytes transferred of bytes asked, a
// failure, then the bytes moved (as text when every byte is printable ASCII,
// else as hex).
std::string RequestLine(const SimRequest& request);

}  // namespace palvo
