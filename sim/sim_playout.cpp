/*
 * Turns frame-rate text into an exact fraction, the fraction into nanosecond deadlines, and plays
 * a range of frames by them or as fast as the watcher keeps up. ParseFrameRate produces the rate,
 * and FrameOffsetNs gives each frame's distance from the start of the run. Run takes time only
 * from the SimClock it was built with, so a ManualSimClock finishes a timed run without real
 * waiting. An interruption only shortens the frame loop; the buffer is still stopped and its mode
 * restored.
 */
#include "sim/sim_playout.h"

#include <chrono>
#include <limits>
#include <numeric>
#include <thread>

#include "sim/sim_host.h"

namespace palvo::sim {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;
// Digit strings above this are refused before they can overflow.
constexpr std::uint64_t kMaxDigitsValue = 1000000000000000000ull;  // 1e18

// Plain decimal digits only; false for empty text and values above 1e18.
bool ParseDigits(std::string_view text, std::uint64_t* out) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: from 10^17 a digit 0 gives exactly 1e18 and
    // passes, while a digit 1 is refused.
    if (value > (kMaxDigitsValue - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

std::int64_t SaturatingAdd(std::int64_t start, std::int64_t offset) {
  return offset > std::numeric_limits<std::int64_t>::max() - start
             ? std::numeric_limits<std::int64_t>::max()
             : start + offset;
}

}  // namespace

bool IsValidFrameRate(const FrameRate& rate) {
  // den needs no upper test because den <= num <= kMaxFrameRateTerm. num is at least 1 as well, so
  // FrameOffsetNs can divide by it.
  return rate.den >= 1 && rate.num <= kMaxFrameRateTerm && rate.num >= rate.den;
}

bool ParseFrameRate(std::string_view text, FrameRate* rate) {
  std::uint64_t num = 0;
  std::uint64_t den = 1;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    if (!ParseDigits(text.substr(0, slash), &num) || !ParseDigits(text.substr(slash + 1), &den)) {
      return false;
    }
  } else {
    std::string_view whole = text;
    std::string_view fraction;
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
      whole = text.substr(0, dot);
      fraction = text.substr(dot + 1);
      if (fraction.empty()) return false;  // "25." is not a number as written
      for (char c : fraction) {
        if (c < '0' || c > '9') return false;
      }
      // Trailing zeros do not change the value.
      while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    }
    std::uint64_t wholeValue = 0;
    std::uint64_t fractionValue = 0;
    if (!ParseDigits(whole, &wholeValue)) return false;
    if (!fraction.empty() && !ParseDigits(fraction, &fractionValue)) return false;
    // Moves the decimal point out: "29.970" has become 29 and "97", so den ends at 100 and num at
    // 2900 + 97 = 2997. The loop counts characters, so a leading zero keeps its place: "25.05"
    // gives 2505/100, then 501/20.
    for (std::size_t i = 0; i < fraction.size(); ++i) {
      if (den > kMaxDigitsValue / 10 || wholeValue > kMaxDigitsValue / 10) return false;
      den *= 10;
      wholeValue *= 10;
    }
    if (wholeValue > kMaxDigitsValue - fractionValue) return false;
    num = wholeValue + fractionValue;
  }
  // Must come before the divisions, since gcd(0, 0) is 0.
  if (num == 0 || den == 0) return false;
  const std::uint64_t divisor = std::gcd(num, den);
  num /= divisor;
  den /= divisor;
  // Tested after reduction, so "2000000/2" is accepted as 1000000/1.
  if (num > static_cast<std::uint64_t>(kMaxFrameRateTerm) ||
      den > static_cast<std::uint64_t>(kMaxFrameRateTerm)) {
    return false;
  }
  const FrameRate parsed{static_cast<std::int64_t>(num), static_cast<std::int64_t>(den)};
  if (!IsValidFrameRate(parsed)) return false;
  *rate = parsed;
  return true;
}

std::int64_t FrameOffsetNs(const FrameRate& rate, std::int64_t k) {
  // One frame lasts q + r / num nanoseconds. With num <= 1e6 and at least one
  // frame per second, k * q and k * r stay far below 2^63 for every frame a
  // run can reach, and the sum is exactly floor(k * 1e9 * den / num).
  const std::int64_t period = kNsPerSecond * rate.den;
  // At 30000/1001, q is 33366666 and r is 20000, so frame 3 is due at 100099998 + 60000 / 30000 =
  // 100100000 ns.
  const std::int64_t q = period / rate.num;
  const std::int64_t r = period % rate.num;
  return k * q + (k * r) / rate.num;
}

// ---------------------------------------------------------------------------
// Clocks

std::int64_t SteadySimClock::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadySimClock::SleepUntilNs(std::int64_t deadlineNs) {
  using std::chrono::steady_clock;
  const auto since = std::chrono::duration_cast<steady_clock::duration>(
      std::chrono::nanoseconds(deadlineNs));
  std::this_thread::sleep_until(steady_clock::time_point(since));
}

std::int64_t ManualSimClock::NowNs() {
  std::lock_guard lock(mutex);
  return now;
}

void ManualSimClock::SleepUntilNs(std::int64_t deadlineNs) {
  std::lock_guard lock(mutex);
  ++sleeps;
  // Makes room first, so the history stays within kDeadlineHistory; after 4097 calls the first
  // deadline is gone while sleeps is 4097.
  if (deadlines.size() >= kDeadlineHistory) deadlines.pop_front();
  deadlines.push_back(deadlineNs);
  if (deadlineNs > now) now = deadlineNs;
}

void ManualSimClock::AdvanceNs(std::int64_t ns) {
  std::lock_guard lock(mutex);
  now = SaturatingAdd(now, ns);
}

std::vector<std::int64_t> ManualSimClock::Deadlines() const {
  std::lock_guard lock(mutex);
  return {deadlines.begin(), deadlines.end()};
}

std::uint64_t ManualSimClock::SleepCount() const {
  std::lock_guard lock(mutex);
  return sleeps;
}

// ---------------------------------------------------------------------------
// SimPlayout

bool SimPlayout::Run(SimApplication& app, std::int32_t buffer, std::int32_t from,
                     std::int32_t to, std::optional<FrameRate> rate,
                     const SimPlayoutCallbacks& callbacks) {
  // Refused before the application or a callback is touched. The bounds also keep count at or
  // below kMaxPlayoutFrame + 1, the last k FrameOffsetNs takes.
  if (from < 0 || to > kMaxPlayoutFrame || from > to) return false;
  if (rate && !IsValidFrameRate(*rate)) return false;

  const bool live = rate.has_value();
  const bool wasLive = app.LiveDelivery(buffer);
  app.SetLiveDelivery(buffer, live);
  app.StartPlayout(buffer, false);
  if (callbacks.started) callbacks.started();

  const std::int64_t count = std::int64_t{to} - from + 1;
  // Read after started returns, so the time that callback takes does not make the first frames
  // late.
  const std::int64_t start = live ? clock.NowNs() : 0;
  bool waitForWatcher = true;  // cleared for the rest of the run by a stall
  auto interrupted = [&callbacks] { return callbacks.interrupted && callbacks.interrupted(); };
  bool ended = false;
  for (std::int64_t k = 0; k < count; ++k) {
    const auto frame = static_cast<std::int32_t>(from + k);
    if (live) {
      clock.SleepUntilNs(SaturatingAdd(start, FrameOffsetNs(*rate, k)));
      ended = interrupted();
      if (ended) break;
      app.ShowFrame(buffer, frame);
    } else {
      ended = interrupted();
      if (ended) break;
      // Settled before ShowFrame, while a watcher still waits for this frame. After a stall
      // neither callbacks.watched nor Waiting is consulted again.
      const bool watched = waitForWatcher && (callbacks.watched ? callbacks.watched()
                                                                : app.Waiting(buffer) > 0);
      app.ShowFrame(buffer, frame);
      if (watched && !app.AwaitCaughtUp(buffer)) {
        waitForWatcher = false;
        if (callbacks.stalled) callbacks.stalled(frame);
      }
    }
    if (callbacks.shown) callbacks.shown(frame);
  }
  // Gives the last frame its full period: 41 frames at 25/1 end at 1640 ms, 40 ms after the last
  // was due. If the loop was interrupted, the callback is not asked again.
  if (live && !ended && !interrupted())
    clock.SleepUntilNs(SaturatingAdd(start, FrameOffsetNs(*rate, count)));

  app.StopPlayout(buffer);
  app.SetLiveDelivery(buffer, wasLive);
  if (callbacks.stopped) callbacks.stopped();
  return true;
}

}  // namespace palvo::sim
