// Latency of the trigger path: from the host handing a scene effect's first
// frame to the frame-buffer watcher to the first run command reaching the
// device port.
//
// What is measured, per iteration:
// - start: inside the host's WaitForNextFrame, on the watcher thread, just
//   before it returns the frame (the thread is already awake, so waking it
//   is not counted);
// - end: inside the device port's write, at the first write after that frame.
// In between lie the watcher's loop, the mixer lock, the frame step over the
// watched buffer's effects (each asked for its node's visibility), the firing
// effect's run and the device link's write. The watcher is the real one,
// started by the root as playout start starts it; the host is the minimal one
// of bench_host.h and the port the one of clocked_port.h.
//
// Every iteration reports the same first frame again: a frame that does not
// go forward is stepped alone, and an armed effect stays armed, so each
// iteration is one complete trigger. The iteration waits until the watcher is
// back in its frame wait before the next frame is handed over.
//
// Reported: the manual time is the latency; counters median_us, p99_us and
// mean_us are computed from every sample of the run. The CPU column is the
// benchmark thread's own time for handing frames over and waiting for the
// watcher, not part of the path. The effect counts are
// those of the rig (effect_rig.h): at most 10 effects in the watched buffer,
// the rest in another one. The variant on the simulated board hands every
// request on to the board, whose parsing and logging then lie on the path.
//
// The contended variant runs the host's thread beside the watcher, previewing
// the scene and editing the panel's transition as fast as it can (HostLoad in
// effect_rig.h): the watcher then competes with it for the mixer lock and the
// device link. Its writes are not the trigger's; host_rounds_per_s says how
// busy it kept the tree.
#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_runner.h"
#include "bench/effect_rig.h"
#include "bench/latency_stats.h"

namespace palvo::bench {
namespace {

void TriggerPath(benchmark::State& state, PortKind portKind, bool contended) {
  EffectRig* rig = nullptr;
  try {
    rig = &SharedRig(static_cast<int>(state.range(0)), portKind);
  } catch (const std::exception& e) {
    Fail(state, e.what());
    return;
  }
  std::string error;
  if (!rig->StartWatch(&error)) {
    Fail(state, error);
    return;
  }
  const std::int32_t frame = rig->FiringFrame();
  const std::string expected = rig->FiringCommand();
  const std::size_t warningsBefore = rig->WarningsShown();
  // The first frame after a start is preceded by every frame from 0; after
  // this one, each frame handed over is stepped alone.
  if (!rig->StepThroughWatcher(frame, &error)) {
    Fail(state, error);
    rig->StopWatch(&error);
    return;
  }

  std::unique_ptr<HostLoad> host;
  if (contended) host = std::make_unique<HostLoad>(*rig);
  const auto started = std::chrono::steady_clock::now();

  bool ok = true;
  std::vector<double> samplesUs;
  samplesUs.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    if (!rig->StepThroughWatcher(frame, &error)) {
      ok = false;
    } else if (!rig->Clock().HasWrite()) {
      ok = false;
      error = "no command reached the device port for frame " + std::to_string(frame);
    } else if (rig->Clock().FirstWriteText() != expected) {
      ok = false;
      error = "the first command was " + rig->Clock().FirstWriteText() + ", not " + expected;
    }
    if (!ok) {
      Fail(state, error);
      break;
    }
    const double us = double(rig->Clock().LatencyNs()) / 1000.0;
    state.SetIterationTime(us / 1e6);
    samplesUs.push_back(us);
  }

  const std::chrono::duration<double> loaded = std::chrono::steady_clock::now() - started;
  const std::uint64_t hostRounds = host ? host->Stop() : 0;
  std::string stopError;
  const bool stopped = rig->StopWatch(&stopError);
  rig->ClearBoardLog();
  if (!ok) return;
  if (!stopped) {
    Fail(state, stopError);
    return;
  }
  if (rig->WarningsShown() != warningsBefore) {
    Fail(state, "a warning was shown: an effect's node was not visible");
    return;
  }
  if (host && (host->FailedPreviews() != 0 || host->EditsTaken() == 0)) {
    Fail(state, "the host's thread did not preview and edit: " +
                    std::to_string(host->FailedPreviews()) + " previews failed, " +
                    std::to_string(host->EditsTaken()) + " edits taken");
    return;
  }
  if (host) state.counters["host_rounds_per_s"] = double(hostRounds) / loaded.count();
  const LatencyStats stats = Summarise(samplesUs);
  state.counters["median_us"] = stats.median;
  state.counters["p99_us"] = stats.p99;
  state.counters["mean_us"] = stats.mean;
}

BENCHMARK_CAPTURE(TriggerPath, accepting_port, PortKind::Accepting, false)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(TriggerPath, simulated_board, PortKind::SimulatedBoard, false)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(TriggerPath, contended, PortKind::Accepting, true)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace palvo::bench

int main(int argc, char** argv) { return palvo::bench::RunBenchmarks(argc, argv); }
