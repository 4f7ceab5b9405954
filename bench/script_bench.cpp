// Statement throughput and memory of a long show: the palvo executable runs a
// generated script of N statements from standard input (`palvo run -`) on the
// simulated board, exactly as an operator runs it, standard output (the board
// traffic) drained by the benchmark.
//
// Two scripts:
// - level: N `level` statements, each a different value, so that each one
//   reaches the board (two output states, two transitions, two plays);
// - panel: a cycle of the panel's statements (effects, frames, plays and
//   swaps, routes, keyers, inputs, levels, ping, register read, show).
//
// Reported per run: the manual time is the wall time of the whole run (start-up
// and shutdown included); counters statements_per_s and board_commands_per_s
// (lines of board traffic), peak_rss_MiB (palvo's peak resident memory as the
// system counts it, through the peak_rss helper) and
// growth_bytes_per_statement (peak above that of an empty script, per
// statement). Memory that does not grow with the script's
// length shows as the same peak at every N and a growth that falls towards 0.
//
// The program fails when palvo cannot be started, refuses a statement or
// sends less than one line of traffic per statement.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include "bench/bench_runner.h"
#include "bench/child_process.h"

namespace palvo::bench {
namespace {

const char* const kPanelCycle[] = {
    "effect fade", "duration 30", "frame 12",     "play",        "swap",
    "route 2 3",   "keyer 2 on",  "input 1 2 4",  "level 1 0 70", "effect dissolve",
    "frame 0",     "level 2 1 40", "ping",        "regs read",   "show",
    "effect cut",  "level 1 1 60", "route 2 0",   "keyer 2 off",
};

enum class Script { Level, Panel };

std::string MakeScript(Script script, std::int64_t statements) {
  std::string text;
  text.reserve(static_cast<std::size_t>(statements) * 14);
  for (std::int64_t i = 0; i < statements; ++i) {
    if (script == Script::Level) {
      text += "level 1 1 " + std::to_string(i % 100) + "\n";
    } else {
      text += kPanelCycle[i % std::size(kPanelCycle)];
      text += '\n';
    }
  }
  return text;
}

ChildRun RunPalvo(const std::string& script) {
  return RunChild(PALVO_PEAK_RSS, PALVO_EXECUTABLE, {"run", "-"}, script);
}

// Peak resident memory of a run of the empty script: start-up and shutdown.
std::uint64_t BaselineKiB() {
  static const std::uint64_t baseline = RunPalvo("").peakRssKiB;
  return baseline;
}

void StatementThroughput(benchmark::State& state, Script script) {
  const std::int64_t statements = state.range(0);
  const std::string text = MakeScript(script, statements);
  const std::uint64_t baseline = BaselineKiB();
  ChildRun run;
  for (auto _ : state) {
    run = RunPalvo(text);
    if (!run.started) {
      Fail(state, run.error);
      return;
    }
    state.SetIterationTime(run.wallSeconds);
  }
  if (run.exitStatus != 0) {
    Fail(state, "palvo exited with " + std::to_string(run.exitStatus) + ": " + run.errorText);
    return;
  }
  if (run.outputLines < static_cast<std::uint64_t>(statements)) {
    Fail(state, "only " + std::to_string(run.outputLines) + " lines of board traffic for " +
                    std::to_string(statements) + " statements");
    return;
  }
  const double growthBytes =
      run.peakRssKiB > baseline ? double(run.peakRssKiB - baseline) * 1024.0 : 0.0;
  state.counters["statements_per_s"] = double(statements) / run.wallSeconds;
  state.counters["board_commands_per_s"] = double(run.outputLines) / run.wallSeconds;
  state.counters["peak_rss_MiB"] = double(run.peakRssKiB) / 1024.0;
  state.counters["growth_bytes_per_statement"] = growthBytes / double(statements);
}

// One run each: a run of a million statements is long enough to measure, and
// its peak memory is a property of the run, not an average. The 1000
// statement runs are what sanitizer builds can afford.
void RegisterScripts() {
  for (auto [name, script] : {std::pair("StatementThroughput/level", Script::Level),
                              std::pair("StatementThroughput/panel", Script::Panel)}) {
    benchmark::RegisterBenchmark(name, StatementThroughput, script)
        ->Arg(1000)
        ->Arg(100000)
        ->Arg(1000000)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace
}  // namespace palvo::bench

int main(int argc, char** argv) {
  palvo::bench::RegisterScripts();
  return palvo::bench::RunBenchmarks(argc, argv);
}
