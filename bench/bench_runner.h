// What every benchmark program of this folder shares: a failure that makes
// the program exit non-zero (a benchmark that could not measure what it
// claims must not pass in CI), and the run of the registered benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace palvo::bench {

// Ends the benchmark with `message` and marks the whole program failed.
void Fail(benchmark::State& state, const std::string& message);

// Initialises the library from the command line, runs the benchmarks
// registered so far, drops the shared rig and returns the exit status: 0 when
// every benchmark ran, 1 when one failed, 2 for an unknown option.
int RunBenchmarks(int argc, char** argv);

}  // namespace palvo::bench
