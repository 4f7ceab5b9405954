/*
 * Checks the simulated playout driver from two sides: the callbacks and clock it is given, and the
 * frames a watcher gets from the buffer. Frame rates come first, because a paced run adds their
 * nanosecond offsets to its start time to get its deadlines. The later tests call SimPlayout::Run
 * on a SimApplication buffer with a ManualSimClock, whose time moves when the driver sleeps or a
 * test advances it. A watcher thread attaches to the same SimApplication and waits for frames
 * until it gets -1, which the end of the run delivers, so it is joined after Run returns.
 */
#include "sim/sim_playout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/bravik.h"
#include "sim/sim_host.h"
#include "tests/support/host_print.h"

namespace palvo::sim {
namespace {

// A decimal becomes a fraction over a power of ten in lowest terms: 23.976 is 23976/1000, and
// dividing both by 8 gives 2997/125. The long inputs guard the arithmetic: trailing zeros must not
// overflow it, and 18446744073709551617 is 2^64 + 1, which would pass as 1 if it wrapped in 64
// bits.
TEST(FrameRateTest, ParsesIntegersFractionsAndExactDecimals) {
  struct Case {
    const char* text;
    bool ok;
    FrameRate rate;
  } cases[] = {
      {"25", true, {25, 1}},
      {"30000/1001", true, {30000, 1001}},
      {"29.97", true, {2997, 100}},
      {"59.94", true, {2997, 50}},
      {"23.976", true, {2997, 125}},
      {"25.000", true, {25, 1}},
      {"29.970000000000000000000", true, {2997, 100}},
      {"025", true, {25, 1}},
      {"50/2", true, {25, 1}},
      {"1", true, {1, 1}},
      {"1000000", true, {1000000, 1}},
      {"2000000/2", true, {1000000, 1}},  // reduced before the limit applies
      {"1000000/999999", true, {1000000, 999999}},
      // Bogus.
      {"", false, {}},
      {"0", false, {}},
      {"0.0", false, {}},
      {"0/1", false, {}},
      {"25/0", false, {}},
      {"-25", false, {}},
      {"+25", false, {}},
      {" 25", false, {}},
      {"25 ", false, {}},
      {"abc", false, {}},
      {"25fps", false, {}},
      {"1e3", false, {}},
      {"29,97", false, {}},
      {"25.", false, {}},
      {".5", false, {}},
      {"2.5/1", false, {}},
      {"25/", false, {}},
      {"/25", false, {}},
      {"30000/1001/1", false, {}},
      {"0.5", false, {}},  // below one frame per second
      {"1/2", false, {}},
      {"1000001", false, {}},
      {"2000000/1000001", false, {}},  // lowest terms still too large
      {"99999999999999999999", false, {}},
      {"1.0000000000000000000001", false, {}},
      {"18446744073709551617/1", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted rate has negative terms, so a refused parse that still writes its output shows
    // up here.
    FrameRate rate{-7, -7};
    EXPECT_EQ(ParseFrameRate(c.text, &rate), c.ok);
    if (c.ok) {
      EXPECT_EQ(rate, c.rate);
    } else {
      EXPECT_EQ(rate, (FrameRate{-7, -7})) << "left untouched";
    }
  }
}

// An offset is k * den * 1e9 / num, rounded down: one frame at 30000/1001 is 33366666.67 ns and
// gives 33366666. The product can outgrow 64 bits although the result fits: 0x10000000 * 1001 *
// 1e9 is about 2.7e20, while a signed 64-bit integer ends near 9.2e18.
TEST(FrameRateTest, FrameOffsetsAreExactAndDoNotOverflow) {
  struct Case {
    FrameRate rate;
    std::int64_t k;
    std::int64_t ns;
  } cases[] = {
      {{30000, 1001}, 0, 0},
      {{30000, 1001}, 1, 33366666},
      {{30000, 1001}, 1001, 33400033333},
      {{30000, 1001}, 0x0FFFFFFF, 8956796348500000},
      {{30000, 1001}, 0x10000000, 8956796381866666},
      {{25, 1}, 0x0FFFFFFF, 10737418200000000},
      {{2997, 100}, 3, 100100100},
      {{1, 1}, 0x10000000, 268435456000000000},
      {{1000000, 999999}, 0x10000000, 268435187564544000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate.num << "/" << c.rate.den << " k=" << c.k);
    EXPECT_EQ(FrameOffsetNs(c.rate, c.k), c.ns);
  }
}

// Events of a run, in order, with the buffer's state as each callback saw it.
struct RunLog {
  // Shared because a BravikApplication attaches to the application through a shared pointer, as
  // State does below.
  std::shared_ptr<SimApplication> app = std::make_shared<SimApplication>();
  std::vector<std::string> events;
  // The callbacks capture this log by pointer, so it must stay in place and outlive the run that
  // uses them. A stall is logged as an event of its own, so an unexpected one breaks the exact
  // comparison of the event lists.
  SimPlayoutCallbacks Callbacks(std::int32_t buffer) {
    SimPlayoutCallbacks cb;
    cb.started = [this, buffer] { events.push_back("started" + State(buffer)); };
    cb.shown = [this, buffer](std::int32_t f) {
      events.push_back("shown " + std::to_string(f) + State(buffer));
    };
    cb.stopped = [this, buffer] { events.push_back("stopped" + State(buffer)); };
    cb.stalled = [this](std::int32_t f) { events.push_back("stalled " + std::to_string(f)); };
    return cb;
  }
  // Asks through a freshly attached BravikApplication and returns a suffix for the event text,
  // such as " playing live", or an empty string for an idle buffer. Both flags start false, so a
  // query that writes nothing reads as not playing.
  std::string State(std::int32_t buffer) {
    BravikApplication w;
    w.Attach(app);
    bool software = false;
    bool hardware = false;
    w.FrameBufferPlaying(buffer, &software);
    w.FrameBufferPlayingHw(buffer, &hardware);
    return std::string(software ? " playing" : "") + (hardware ? " hw" : "") +
           (app->LiveDelivery(buffer) ? " live" : "");
  }
};

TEST(SimPlayoutTest, WithoutAWatcherARunShowsEveryFrameAndNeverWaits) {
  // A start other than 0 lets the check of NowNs below tell an untouched clock from a reset one.
  ManualSimClock clock(500);
  SimPlayout playout(clock);
  RunLog log;
  ASSERT_TRUE(playout.Run(*log.app, 1, 3, 5, std::nullopt, log.Callbacks(1)));
  EXPECT_EQ(log.events, (std::vector<std::string>{"started playing", "shown 3 playing",
                                                  "shown 4 playing", "shown 5 playing",
                                                  "stopped"}));
  EXPECT_TRUE(clock.Deadlines().empty());
  EXPECT_EQ(clock.NowNs(), 500);

  // The same with a caller that says nobody watches.
  log.events.clear();
  SimPlayoutCallbacks cb = log.Callbacks(1);
  cb.watched = [] { return false; };
  ASSERT_TRUE(playout.Run(*log.app, 1, 7, 7, std::nullopt, cb));
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"started playing", "shown 7 playing", "stopped"}));
}

// Covers both ways the driver learns of a watcher: the caller's `watched` answer, or a thread
// already waiting on the buffer. In both, the watcher's note for a frame must come before the
// driver's `shown` for it, which gives one fixed order although two threads write the log.
TEST(SimPlayoutTest, WithoutARateEachFrameIsHandledBeforeTheNextIsShown) {
  for (bool toldWatched : {true, false}) {
    SCOPED_TRACE(toldWatched ? "caller says a watcher follows" : "watcher found waiting");
    ManualSimClock clock;
    SimPlayout playout(clock);
    auto app = std::make_shared<SimApplication>();
    std::mutex mutex;
    std::vector<std::string> log;
    // Called from the watcher thread and from the thread inside Run, hence the lock.
    auto note = [&](std::string line) {
      std::lock_guard lock(mutex);
      log.push_back(std::move(line));
    };
    std::thread watcher;
    auto watch = [&] {
      BravikApplication w;
      w.Attach(app);
      for (;;) {
        // Reset before each wait, so a call that fails without writing a frame also ends the loop
        // instead of repeating the last one.
        std::int32_t frame = -1;
        w.WaitForNextFrame(2, &frame);
        if (frame == -1) break;
        note("handled " + std::to_string(frame));
      }
    };
    SimPlayoutCallbacks cb;
    if (toldWatched) {
      // The plug-in starts its watcher on the playout event; the driver waits
      // for it even before it first reaches WaitForNextFrame.
      cb.started = [&] { watcher = std::thread(watch); };
      cb.watched = [] { return true; };
    } else {
      watcher = std::thread(watch);
      // Holds the run back until the watcher has made its first wait on buffer 2. Without this the
      // driver could find nobody waiting and show frames without pausing for them.
      ASSERT_TRUE(app->AwaitWaitCalls(2, 1));
    }
    cb.shown = [&](std::int32_t f) { note("shown " + std::to_string(f)); };
    cb.stalled = [&](std::int32_t f) { note("stalled " + std::to_string(f)); };

    ASSERT_TRUE(playout.Run(*app, 2, 10, 13, std::nullopt, cb));
    watcher.join();  // StopPlayout ended its wait with -1
    EXPECT_EQ(log, (std::vector<std::string>{"handled 10", "shown 10", "handled 11", "shown 11",
                                             "handled 12", "shown 12", "handled 13",
                                             "shown 13"}));
    EXPECT_FALSE(app->LiveDelivery(2));
  }
}

TEST(SimPlayoutTest, WithARateEachFrameIsShownLiveAtItsDeadline) {
  ManualSimClock clock(1000);
  SimPlayout playout(clock);
  RunLog log;
  log.app->StartPlayout(4, false);
  log.app->StopPlayout(4);  // a buffer stopped before plays again
  SimPlayoutCallbacks cb = log.Callbacks(4);
  std::vector<std::int64_t> shownAt;
  std::int32_t newest = -1;
  // The capture copies the logging callback before the assignment replaces it, so the new one can
  // still call it.
  cb.shown = [&, shown = cb.shown](std::int32_t f) {
    shown(f);
    shownAt.push_back(clock.NowNs());
    if (f == 5) clock.AdvanceNs(50000000);  // the caller is slow once: no drift follows
    if (f == 8) {
      // Nobody took frames 5 to 7: only the newest waits.
      BravikApplication w;
      w.Attach(log.app);
      w.WaitForNextFrame(4, &newest);
    }
  };

  ASSERT_TRUE(playout.Run(*log.app, 4, 5, 8, FrameRate{30000, 1001}, cb));
  // Deadlines count from the start at 1000, not from the previous frame: frame 7 is two frames in,
  // 66733333 + 1000 = 66734333. The fifth entry is the stop, one frame period after frame 8 is
  // due.
  EXPECT_EQ(clock.Deadlines(),
            (std::vector<std::int64_t>{1000, 33367666, 66734333, 100101000, 133467666}));
  // The 50 ms delay during frame 5 moves the clock to 50001000, past frame 6's deadline of
  // 33367666, so frame 6 is shown at once. Frame 7 is back on its own deadline.
  EXPECT_EQ(shownAt, (std::vector<std::int64_t>{1000, 50001000, 66734333, 100101000}));
  EXPECT_EQ(newest, 8);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"started playing live", "shown 5 playing live",
                                      "shown 6 playing live", "shown 7 playing live",
                                      "shown 8 playing live", "stopped"}));
  EXPECT_FALSE(log.app->LiveDelivery(4)) << "exact delivery again after the run";

  // Starts at 0 so that the -1 below must have been written by the call, which still returns true
  // for a stopped buffer.
  std::int32_t frame = 0;
  BravikApplication w;
  w.Attach(log.app);
  EXPECT_TRUE(w.WaitForNextFrame(4, &frame));
  EXPECT_EQ(frame, -1) << "stopped after the run";
}

TEST(SimPlayoutTest, ALongRunKeepsBoundedRecordsOfItsCallsAndDeadlines) {
  // Goes past the call history limit by 200, so the records must drop entries while the counters
  // keep the full totals.
  constexpr auto kFrames = static_cast<std::int32_t>(kDefaultCallHistory) + 200;
  auto app = std::make_shared<SimApplication>();
  std::thread watcher;
  // Needs no lock: the watcher thread alone writes it, and the test reads it after the join.
  std::int32_t handled = 0;
  SimPlayoutCallbacks cb;
  cb.started = [&] {
    watcher = std::thread([&] {
      BravikApplication w;
      w.Attach(app);
      std::int32_t frame = -1;
      while (w.WaitForNextFrame(0, &frame) && frame != -1) ++handled;
    });
  };
  cb.watched = [] { return true; };
  ManualSimClock clock;
  SimPlayout playout(clock);
  ASSERT_TRUE(playout.Run(*app, 0, 0, kFrames - 1, std::nullopt, cb));
  watcher.join();
  EXPECT_EQ(handled, kFrames);
  // Every frame was one call, and the last call got the stop.
  EXPECT_EQ(app->CallCount("WaitForNextFrame"), static_cast<std::size_t>(kFrames) + 1);
  EXPECT_EQ(app->Calls().size(), kDefaultCallHistory);

  // Paced by the clock: one deadline per frame and one for the stop.
  ASSERT_TRUE(playout.Run(*app, 1, 0, kFrames - 1, FrameRate{25, 1}));
  EXPECT_EQ(clock.SleepCount(), static_cast<std::uint64_t>(kFrames) + 1);
  const std::vector<std::int64_t> deadlines = clock.Deadlines();
  ASSERT_EQ(deadlines.size(), ManualSimClock::kDeadlineHistory);
  // The clock was still at 0 when the paced run began, so its last deadline equals the bare offset
  // of the stop. Finding it at the back shows that the newest deadlines are the ones kept.
  EXPECT_EQ(deadlines.back(), FrameOffsetNs(FrameRate{25, 1}, kFrames));
}

// A run that its caller interrupts ends where it stands, as after its last
// frame: no frame more, the buffer stops, `stopped` follows; with a rate, no
// wait more either.
TEST(SimPlayoutTest, AnInterruptedRunStopsTheBufferWithoutShowingMore) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "with a rate" : "as fast as possible");
    ManualSimClock clock;
    SimPlayout playout(clock);
    RunLog log;
    SimPlayoutCallbacks cb = log.Callbacks(3);
    bool stop = false;
    cb.shown = [&, shown = cb.shown](std::int32_t f) {
      shown(f);
      if (f == 11) stop = true;
    };
    cb.interrupted = [&] { return stop; };
    const std::string pace = live ? " playing live" : " playing";
    // The range reaches to the last frame number, so the interruption is what ends this run early.
    // Run still returns true for it.
    ASSERT_TRUE(playout.Run(*log.app, 3, 10, kMaxPlayoutFrame,
                            live ? std::optional<FrameRate>(FrameRate{25, 1}) : std::nullopt, cb));
    EXPECT_EQ(log.events, (std::vector<std::string>{"started" + pace, "shown 10" + pace,
                                                    "shown 11" + pace, "stopped"}));
    // With a rate: the deadlines of frames 10, 11 and 12; the wait for 12
    // ended the run.
    EXPECT_EQ(clock.SleepCount(), live ? 3u : 0u);
    EXPECT_FALSE(log.app->LiveDelivery(3));
  }
}

// A refused run must return false before it calls back, sleeps or changes the buffer. The accepted
// cases are single frames at both ends of the range.
TEST(SimPlayoutTest, RefusesBadRangesAndRatesWithoutTouchingTheBuffer) {
  struct Case {
    const char* name;
    std::int32_t from;
    std::int32_t to;
    std::optional<FrameRate> rate;
    bool ok;
  } cases[] = {
      {"one frame at 0", 0, 0, std::nullopt, true},
      {"one frame at the last frame number", kMaxPlayoutFrame, kMaxPlayoutFrame, FrameRate{25, 1},
       true},
      {"negative start", -1, 3, std::nullopt, false},
      {"end past the last frame number", 0, kMaxPlayoutFrame + 1, std::nullopt, false},
      {"start after end", 5, 4, std::nullopt, false},
      {"zero rate", 0, 3, FrameRate{0, 1}, false},
      {"zero denominator", 0, 3, FrameRate{25, 0}, false},
      {"negative rate", 0, 3, FrameRate{-25, 1}, false},
      {"below one frame per second", 0, 3, FrameRate{1, 2}, false},
      {"numerator too large", 0, 3, FrameRate{kMaxFrameRateTerm + 1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualSimClock clock;
    SimPlayout playout(clock);
    RunLog log;
    EXPECT_EQ(playout.Run(*log.app, 0, c.from, c.to, c.rate, log.Callbacks(0)), c.ok);
    if (c.ok) {
      // One frame gives three events: started, shown and stopped.
      EXPECT_EQ(log.events.size(), 3u);
    } else {
      EXPECT_TRUE(log.events.empty());
      EXPECT_TRUE(clock.Deadlines().empty());
      EXPECT_EQ(log.State(0), "");
      // The buffer was neither started nor stopped: a pushed frame still
      // reaches its waiter.
      log.app->PushFrame(0, 3);
      BravikApplication w;
      w.Attach(log.app);
      std::int32_t frame = -1;
      EXPECT_TRUE(w.WaitForNextFrame(0, &frame));
      // A buffer that had been stopped would give -1 here instead of the pushed frame.
      EXPECT_EQ(frame, 3);
    }
  }
}

}  // namespace
}  // namespace palvo::sim
