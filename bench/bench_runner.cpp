/*
 * Fail sets a process-wide flag that RunBenchmarks turns into the exit status after the run,
 * because skipping a benchmark with an error does not by itself change that status.
 */
#include "bench/bench_runner.h"

#include <atomic>

#include "bench/effect_rig.h"

namespace palvo::bench {

namespace {

std::atomic<bool> anyFailed{false};

}  // namespace

void Fail(benchmark::State& state, const std::string& message) {
  anyFailed = true;
  state.SkipWithError(message.c_str());
}

int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  DropSharedRig();
  benchmark::Shutdown();
  return anyFailed ? 1 : 0;
}

}  // namespace palvo::bench
