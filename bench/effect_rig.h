// A mixer root with many armed scene effects, on the benchmark host and port.
//
// Layout: effects 1 to min(10, effectCount) play in the watched frame buffer,
// the rest in another one. Effect n of the watched buffer starts at frame
// 10 * n. The firing effect is effect 9 (or the last one when there are fewer):
// the board keeps built transitions for effects 1 to 9 only (transition slots
// 0 to 20), so a higher effect could not run. At the firing frame the frame
// step asks the eight effects before it first, fires it, and asks the one
// after it. Every effect is created the way the host creates it, prepared from
// its node and armed while its buffer plays.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/clocked_port.h"
#include "bench/trigger_clock.h"
#include "host/bravik.h"
#include "model/mixer.h"
#include "platform/scratch_registry.h"
#include "platform/warning_box.h"

class CVelMixerPrimitive;

namespace palvo {
class SimBoard;
}

namespace palvo::bench {

enum class PortKind { Accepting, SimulatedBoard };

class EffectRig {
 public:
  static constexpr std::int32_t kWatchedBuffer = 1;
  static constexpr std::int32_t kOtherBuffer = 2;
  static constexpr std::int32_t kMaxWatched = 10;
  // The highest effect number whose bank has transition slots on the board.
  static constexpr std::int32_t kHighestRunnable = 9;
  // A frame at which no effect starts.
  static constexpr std::int32_t kQuietFrame = 1000000;

  // Throws std::runtime_error when an effect cannot be created or armed.
  EffectRig(int effectCount, PortKind portKind);
  ~EffectRig();
  EffectRig(const EffectRig&) = delete;
  EffectRig& operator=(const EffectRig&) = delete;

  CVelMixer& Root() { return *root; }
  int EffectCount() const { return static_cast<int>(effects.size()); }
  // Effect `index` (0 to EffectCount() - 1), in creation order.
  const std::shared_ptr<CVelMixerPrimitive>& Effect(int index) const {
    return effects[static_cast<std::size_t>(index)];
  }
  int WatchedCount() const { return watchedCount; }
  std::int32_t FiringFrame() const { return 10 * firingNumber; }
  // The first command the firing effect's run sends.
  std::string FiringCommand() const;

  // Starts the watcher of the watched buffer through the root, as playout
  // start does. False (with `error`) when it did not start.
  bool StartWatch(std::string* error);
  // Ends playout in the host, so that the watcher ends by itself, and stops
  // it through the root, as playout end does.
  bool StopWatch(std::string* error);
  // Hands `frame` to the watcher and waits until it has been stepped.
  bool StepThroughWatcher(std::int32_t frame, std::string* error);

  TriggerClock& Clock() { return clock; }
  std::uint64_t PortWrites() const { return port.Writes(); }
  std::size_t WarningsShown() const { return warnings.Shown(); }
  // Empties the simulated board's log (nothing without one).
  void ClearBoardLog();

 private:
  void AddEffects(int effectCount);

  class CountingWarningBox : public WarningBox {
   public:
    void ShowWarning(const std::string&) override { shown.fetch_add(1); }
    std::size_t Shown() const { return shown.load(); }

   private:
    std::atomic<std::size_t> shown{0};
  };

  // Keeps the benchmark off the user's settings.
  ScratchRegistry registry{"palvo-bench"};
  CountingWarningBox warnings;
  WarningBox* previousBox = nullptr;
  TriggerClock clock;
  std::unique_ptr<SimBoard> board;
  ClockedPort port;
  std::shared_ptr<BenchApplication> app;
  BravikApplication appWrapper;
  std::unique_ptr<CVelMixer> root;
  std::vector<std::shared_ptr<CVelMixerPrimitive>> effects;
  int watchedCount = 0;
  std::int32_t firingNumber = 0;
  bool watching = false;
};

// The host's thread while the watcher plays, as busy as it can be: round after
// round it previews the scene (one effect's Render, through the effect's
// automation interface, at a frame where no effect starts; the next effect in
// the next round) and edits the panel's transition (moves it to a frame, sets
// a level, and every eighth round its duration). Every call takes the mixer
// lock as the host's calls do, and the edits and frames reach the port.
class HostLoad {
 public:
  // Makes the panel's transition a fade of 30 frames, then starts the thread
  // and returns once it has done a round.
  explicit HostLoad(EffectRig& rig);
  // Stops the thread.
  ~HostLoad();
  HostLoad(const HostLoad&) = delete;
  HostLoad& operator=(const HostLoad&) = delete;

  // Stops the thread; the rounds it completed.
  std::uint64_t Stop();
  // Previews that failed and panel edits the model took, once stopped.
  std::uint64_t FailedPreviews() const { return failedPreviews; }
  std::uint64_t EditsTaken() const { return editsTaken; }

 private:
  void Run();

  EffectRig& rig;
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> rounds{0};
  std::uint64_t failedPreviews = 0;
  std::uint64_t editsTaken = 0;
  std::thread thread;
};

// The one rig the running benchmark uses: kept from one benchmark to the next
// while the size and port stay the same, replaced otherwise.
EffectRig& SharedRig(int effectCount, PortKind portKind);
void DropSharedRig();

}  // namespace palvo::bench
