// Cost of one frame step of a watcher, without the watcher thread: what the
// watcher's loop does for each frame, run on the benchmark's thread. One
// iteration takes the mixer lock, walks the watched buffer's effects
// (primitives.StepFrame), lets go of the lock and drops the references the
// step kept, as the watcher does after every frame.
//
// Two frames per effect count: a quiet frame at which no effect starts (each
// watched effect is asked for its node's visibility and declines), and the
// firing frame, at which one effect runs its transition and the device link
// writes its run commands to the port (which takes them at once). The effect
// counts and the layout are those of the rig (effect_rig.h). Reported as
// microseconds per step.
#include <benchmark/benchmark.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_runner.h"
#include "bench/effect_rig.h"
#include "effects/primitive.h"
#include "model/mixer_lock.h"

namespace palvo::bench {
namespace {

void FrameStep(benchmark::State& state, bool firing) {
  EffectRig* rig = nullptr;
  try {
    rig = &SharedRig(static_cast<int>(state.range(0)), PortKind::Accepting);
  } catch (const std::exception& e) {
    Fail(state, e.what());
    return;
  }
  CVelMixer& root = rig->Root();
  const std::int32_t frame = firing ? rig->FiringFrame() : EffectRig::kQuietFrame;
  const std::atomic<bool> stopped{false};
  std::vector<std::shared_ptr<palvo::SceneEffect>> called;
  called.reserve(EffectRig::kMaxWatched);
  std::uint64_t visited = 0;
  const std::uint64_t writesBefore = rig->PortWrites();
  const std::size_t warningsBefore = rig->WarningsShown();

  for (auto _ : state) {
    {
      std::lock_guard<MixerLock> guard(root.GetLock());
      root.primitives.StepFrame(EffectRig::kWatchedBuffer, frame, stopped, &called);
    }
    visited += called.size();
    called.clear();
  }

  const auto steps = static_cast<std::uint64_t>(state.iterations());
  const std::uint64_t writes = rig->PortWrites() - writesBefore;
  if (visited != steps * static_cast<std::uint64_t>(rig->WatchedCount())) {
    Fail(state, "the step visited " + std::to_string(visited) + " effects in " +
                    std::to_string(steps) + " steps, not " + std::to_string(rig->WatchedCount()) +
                    " each");
  } else if (firing && writes < steps) {
    Fail(state, "only " + std::to_string(writes) + " writes for " + std::to_string(steps) +
                    " firing steps");
  } else if (!firing && writes != 0) {
    Fail(state, std::to_string(writes) + " writes at a frame where nothing starts");
  } else if (rig->WarningsShown() != warningsBefore) {
    Fail(state, "a warning was shown: an effect's node was not visible");
  }
}

void RegisterFrameSteps() {
  // Both frames of one size run one after the other, on the same rig.
  for (int effects : {1, 100, 1000, 10000}) {
    benchmark::RegisterBenchmark("FrameStep/quiet", FrameStep, false)
        ->Arg(effects)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("FrameStep/firing", FrameStep, true)
        ->Arg(effects)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace
}  // namespace palvo::bench

int main(int argc, char** argv) {
  palvo::bench::RegisterFrameSteps();
  return palvo::bench::RunBenchmarks(argc, argv);
}
