// Plays frames FROM..TO of one frame buffer of the simulated host, the way the
// host plays a scene out: the buffer starts, shows each frame in turn and
// stops.
//
// Two paces:
// - without a frame rate, as fast as possible in exact delivery: every frame
//   reaches the watcher, and while a watcher is there the driver lets it
//   handle each frame (and come back to WaitForNextFrame) before it shows the
//   next, so that everything a frame causes happens before the next frame;
// - with a frame rate, in real time through a clock in live delivery: frame k
//   of the run (k = 0 for FROM) is shown at its deadline, and a watcher that
//   falls behind sees only the newest frame, as with a real buffer.
//
// Frame rates are exact rationals, and deadlines are computed from the start
// of the run for each frame, so they never drift.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace palvo::sim {

class SimApplication;

// Frames per second as num / den, kept in lowest terms by ParseFrameRate.
struct FrameRate {
  std::int64_t num = 0;
  std::int64_t den = 1;
  bool operator==(const FrameRate&) const = default;
};

// Highest frame number a playout runs to (frame numbers the watchers accept).
inline constexpr std::int32_t kMaxPlayoutFrame = 0x0FFFFFFF;
// Terms of a frame rate are at most this.
inline constexpr std::int64_t kMaxFrameRateTerm = 1000000;

// Valid rates: 1 <= den, num <= kMaxFrameRateTerm and at least one frame per
// second (num >= den). The floor keeps the deadline of every frame up to
// kMaxPlayoutFrame within 64 bits.
bool IsValidFrameRate(const FrameRate& rate);

// Accepts "25", "30000/1001" and decimals such as "29.97" (exactly as
// written: 2997/100), reduced to lowest terms. Refuses anything else: empty
// text, signs, blanks, exponents, a zero or missing term, a number too large
// to hold, and any rate IsValidFrameRate refuses. `rate` is only written on
// success.
bool ParseFrameRate(std::string_view text, FrameRate* rate);

// floor(k * 1e9 * den / num): nanoseconds from the start of a run to frame k,
// exact for a valid rate and 0 <= k <= kMaxPlayoutFrame + 1.
std::int64_t FrameOffsetNs(const FrameRate& rate, std::int64_t k);

// Time for the driver. Only SteadySimClock waits for real.
class SimClock {
 public:
  virtual ~SimClock() = default;
  virtual std::int64_t NowNs() = 0;
  // Returns once NowNs() >= deadlineNs (at once for a deadline past). A
  // clock whose owner can interrupt a run may return earlier, once the run's
  // `interrupted` (SimPlayoutCallbacks) answers true.
  virtual void SleepUntilNs(std::int64_t deadlineNs) = 0;
};

// std::chrono::steady_clock.
class SteadySimClock final : public SimClock {
 public:
  std::int64_t NowNs() override;
  void SleepUntilNs(std::int64_t deadlineNs) override;
};

// A clock that only moves when told: SleepUntilNs records the deadline and
// moves the time to it at once (never back). Safe to call from several
// threads.
class ManualSimClock final : public SimClock {
 public:
  // Deadlines kept: the newest this many.
  static constexpr std::size_t kDeadlineHistory = 4096;

  explicit ManualSimClock(std::int64_t startNs = 0) : now(startNs) {}
  std::int64_t NowNs() override;
  void SleepUntilNs(std::int64_t deadlineNs) override;
  void AdvanceNs(std::int64_t ns);
  // The deadlines passed to SleepUntilNs, in order: the newest
  // kDeadlineHistory of them.
  std::vector<std::int64_t> Deadlines() const;
  // SleepUntilNs calls, kept or not.
  std::uint64_t SleepCount() const;

 private:
  mutable std::mutex mutex;
  std::int64_t now;
  std::deque<std::int64_t> deadlines;
  std::uint64_t sleeps = 0;
};

// What a run reports and asks, each called on the thread running it. All may
// be empty.
struct SimPlayoutCallbacks {
  // After StartPlayout, before the first frame: the host's playout events go
  // to the plug-in here (it starts its watcher).
  std::function<void()> started;
  // After each frame was shown (and, when the driver waited, handled).
  std::function<void(std::int32_t frame)> shown;
  // After StopPlayout; the run is over.
  std::function<void()> stopped;
  // Without a frame rate: asked before each frame whether a watcher follows
  // the buffer, so that the driver waits for it to handle the frame. Empty:
  // a watcher follows while a WaitForNextFrame call on the buffer is in
  // progress when the frame is about to be shown.
  std::function<bool()> watched;
  // Without a frame rate: the watcher did not come back within the
  // simulator's generous bound after `frame`; the rest of the run goes on
  // without waiting.
  std::function<void(std::int32_t frame)> stalled;
  // Asked before each frame is shown (with a rate, after its deadline's wait)
  // and before the wait that closes a run with a rate: true ends the run
  // there, as after its last frame: nothing more is shown, the buffer stops
  // and `stopped` follows.
  std::function<bool()> interrupted;
};

class SimPlayout {
 public:
  explicit SimPlayout(SimClock& clock) : clock(clock) {}

  // Plays frames from..to of `buffer`: StartPlayout(buffer, false), started,
  // the frames (each followed by shown), StopPlayout(buffer), stopped. With a
  // rate the buffer is in live delivery for the run, and the run stops one
  // frame period after the last frame was shown; without one it is in exact
  // delivery. The buffer's delivery mode is restored afterwards. An
  // interrupted run ends early the same way and returns true.
  // False, with nothing done, unless 0 <= from <= to <= kMaxPlayoutFrame and
  // the rate (when given) is valid.
  bool Run(SimApplication& app, std::int32_t buffer, std::int32_t from, std::int32_t to,
           std::optional<FrameRate> rate, const SimPlayoutCallbacks& callbacks = {});

 private:
  SimClock& clock;
};

}  // namespace palvo::sim
