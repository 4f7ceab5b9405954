// Requests from outside to end palvo: Ctrl-C, SIGTERM and SIGHUP (the
// terminal going away) on POSIX; the console's Ctrl-C, Ctrl-Break and close
// events on Windows. Once they are caught, a request does not end the
// process where it stands: it is remembered, the waits below return, and the
// run ends as a finished script does, so that the mixer is destroyed and the
// board gets its shutdown, and a statement that is writing settings finishes
// its write. One implementation per system, chosen by the build
// (stop_requests_posix.cpp, stop_requests_win32.cpp); the stream buffer and
// the clock over them are common to both (stop_requests.cpp).
//
// A signal handler only sets a flag and writes a byte to a pipe; nothing else
// happens in it.
#pragma once

#include <chrono>
#include <cstddef>
#include <streambuf>
#include <string>

#include "sim/sim_playout.h"

namespace palvo {

// From now on requests are caught. A request the process was started to
// ignore (SIGINT of a background job, SIGHUP under nohup) stays ignored. A
// second Ctrl-C after the first ends the process at once, without the
// shutdown, for a run whose end hangs; other requests after the first are
// left to the end already under way. Called once, before the board is
// opened.
void CatchStopRequests();

// Whether a request arrived. Safe from any thread.
bool StopRequested();

// The exit status of a run ended by a request: 128 plus the signal's number
// on POSIX (130 SIGINT, 143 SIGTERM, 129 SIGHUP); on Windows
// STATUS_CONTROL_C_EXIT (0xC000013A), as for a console program that Ctrl-C
// ends. 0 while no request arrived.
int StopExitStatus();

// The request as messages name it ("SIGINT", "Ctrl-C", ...); empty while none
// arrived.
std::string StopRequestName();

// Reads up to `size` bytes (at least 1) of standard input into `buffer`,
// waiting until some are there. Returns how many were read; 0 at the end of
// the input, after a read error, and once a request arrived (before or during
// the wait). Called from one thread at a time.
std::size_t ReadStandardInput(char* buffer, std::size_t size);

// Waits until a request arrives or `timeout` passes, whichever is first;
// before CatchStopRequests, only sleeps. The system's part of WaitUntil.
void AwaitStopRequest(std::chrono::milliseconds timeout);

// Waits until the steady clock reaches `deadline`: true then; false as soon
// as a request arrived (at once when one arrived before the call).
bool WaitUntil(std::chrono::steady_clock::time_point deadline);

// Standard input as a stream buffer over ReadStandardInput: a request ends
// the input as its end does. The process's only reader of standard input
// while it is used.
class StandardInputBuffer : public std::streambuf {
 protected:
  int_type underflow() override;

 private:
  char buffer[4096];
};

// The steady clock, whose waits for a frame's deadline end early once a
// request arrived, so that a scene played out in real time stops at once.
class StopAwareClock final : public sim::SimClock {
 public:
  std::int64_t NowNs() override;
  void SleepUntilNs(std::int64_t deadlineNs) override;
};

}  // namespace palvo
