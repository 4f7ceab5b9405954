#!/usr/bin/env bash
# Builds the benchmarks of the native preset and runs each program once, in
# well under a minute. Arguments go to every benchmark program, e.g.
#   bash scripts/bench.sh --benchmark_filter=TriggerPath
#   bash scripts/bench.sh --benchmark_min_time=1     # steadier, slower
# PALVO_BENCH_BUILD_DIR=DIR builds in DIR (RelWithDebInfo) instead of the
# preset's build/native.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if command -v dpkg-query >/dev/null 2>&1 &&
  [ "$(dpkg-query -W -f='${db:Status-Status}' libbenchmark-dev 2>/dev/null || true)" != installed ]; then
  echo "bench: Google Benchmark is not installed; install it with:" >&2
  echo "sudo apt-get install -y libbenchmark-dev" >&2
  exit 1
fi

jobs=$(nproc 2>/dev/null || echo 2)
if [ -n "${PALVO_BENCH_BUILD_DIR:-}" ]; then
  build_dir=$PALVO_BENCH_BUILD_DIR
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPALVO_BUILD_BENCHMARKS=ON
  cmake --build "$build_dir" -j "$jobs" --target benchmarks
else
  build_dir=build/native
  cmake --preset native -DPALVO_BUILD_BENCHMARKS=ON
  cmake --build --preset native -j "$jobs" --target benchmarks
fi

echo "bench: $jobs CPUs"
for program in trigger_path_bench frame_step_bench registry_bench script_bench; do
  # script_bench is built on POSIX only.
  [ -x "$build_dir/bench/$program" ] || continue
  echo "+ $build_dir/bench/$program --benchmark_min_time=0.05 $*"
  "$build_dir/bench/$program" --benchmark_min_time=0.05 "$@"
done
