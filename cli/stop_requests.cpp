/*
 * Builds a deadline wait, an input stream buffer and a simulation clock on the system's own wait
 * and read, so that a stop request cuts each of them short.
 */
#include "cli/stop_requests.h"

#include <thread>

namespace palvo {

bool WaitUntil(std::chrono::steady_clock::time_point deadline) {
  using std::chrono::steady_clock;
  for (;;) {
    if (StopRequested()) return false;
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return true;
    // The system's waits count whole milliseconds; the last one is slept
    // precisely, so that frames keep their deadlines.
    const auto coarse =
        std::chrono::duration_cast<std::chrono::milliseconds>(left) - std::chrono::milliseconds(1);
    // With 16.4 ms left the wait is 15 ms; about 1.4 ms then remain, which gives 0 and the precise
    // sleep. A request during that sleep is seen on the next pass.
    if (coarse <= std::chrono::milliseconds::zero())
      std::this_thread::sleep_until(deadline);
    else
      AwaitStopRequest(coarse);
  }
}

StandardInputBuffer::int_type StandardInputBuffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::size_t got = ReadStandardInput(buffer, sizeof buffer);
  if (got == 0) return traits_type::eof();
  setg(buffer, buffer, buffer + got);
  return traits_type::to_int_type(*gptr());
}

std::int64_t StopAwareClock::NowNs() { return sim::SteadySimClock().NowNs(); }

void StopAwareClock::SleepUntilNs(std::int64_t deadlineNs) {
  using std::chrono::steady_clock;
  // The result is dropped: a caller learns of an early return from StopRequested.
  WaitUntil(steady_clock::time_point(
      std::chrono::duration_cast<steady_clock::duration>(std::chrono::nanoseconds(deadlineNs))));
}

}  // namespace palvo
