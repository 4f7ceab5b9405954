#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, address and undefined-behaviour
# sanitizers) and runs fuzz targets.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]
#
#   TARGET    settings, reg_file, script, board_stream, register_text, remote, or all
#             (the default: each in turn)
#   SECONDS   how long each target fuzzes after its corpus ran; default 60
#
# Each target first runs every input of its seed corpus (fuzz/corpus/TARGET)
# and of its working corpus (build/fuzz/corpus/TARGET, where new inputs found
# are kept between runs; the inputs kept in fuzz/corpus/ are only read), then
# fuzzes until SECONDS have passed, with the dictionary fuzz/dict/TARGET.dict
# where there is one. A crash, a sanitizer report, a failed property
# ("property failed: ..."), an input slower than the per-input limit or a leak
# stops that target: the input is saved under build/fuzz/artifacts/TARGET/ and
# the log's end is shown; `build/fuzz/fuzz/TARGET_fuzzer FILE` runs that one
# input again. The exit status is 0 only when every target ran clean.
#
# Environment: FUZZ_WORKERS (default 1, at most 4) runs that many fuzzing
# processes per target (libFuzzer's -fork); FUZZ_BUILD_JOBS (default: the
# number of cores) parallel build jobs; FUZZ_TIMEOUT (default 10) seconds one
# input may take.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

targets_all=(settings reg_file script board_stream register_text remote)
# Longest input per target: a few times the largest file the product writes.
declare -A max_len=(
  [settings]=4096 [reg_file]=4096 [script]=4096 [board_stream]=4096 [register_text]=1024
  [remote]=8192
)

target="${1:-all}"
seconds="${2:-60}"
if [ "$target" = all ]; then
  targets=("${targets_all[@]}")
elif [ -n "${max_len[$target]+set}" ]; then
  targets=("$target")
else
  (IFS='|'; echo "usage: $0 [all|${targets_all[*]}] [SECONDS]" >&2)
  echo "fuzz: unknown target '$target'" >&2
  exit 2
fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "fuzz: SECONDS must be a whole number of seconds, 1 or more, not '$seconds'" >&2
  exit 2
fi
workers="${FUZZ_WORKERS:-1}"
if ! [[ "$workers" =~ ^[1-4]$ ]]; then
  echo "fuzz: FUZZ_WORKERS must be 1 to 4, not '$workers'" >&2
  exit 2
fi
timeout="${FUZZ_TIMEOUT:-10}"

# The compiler the preset names, and libFuzzer's runtime beside it.
if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "fuzz: clang++-14 is not installed (Debian packages clang-14 and libclang-rt-14-dev)" >&2
  exit 1
fi
runtime_dir=$(clang++-14 -print-runtime-dir 2>/dev/null || true)
if [ ! -f "$runtime_dir/libclang_rt.fuzzer-$(uname -m).a" ]; then
  echo "fuzz: libFuzzer's runtime is not installed (Debian package libclang-rt-14-dev)" >&2
  exit 1
fi

build=build/fuzz
cmake --preset fuzz >/dev/null || exit 1
mkdir -p "$build/logs"
if ! cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
    --target fuzzers >"$build/logs/build.log" 2>&1; then
  tail -n 60 "$build/logs/build.log"
  echo "fuzz: the build failed; the whole log is $build/logs/build.log" >&2
  exit 1
fi
# The targets make scratch folders for every input: in memory where the
# system has a tmpfs at /dev/shm (several times faster), else in the build
# folder. Removed when the script ends.
mkdir -p "$build/tmp"
scratch=$(mktemp -d /dev/shm/palvo-fuzz.XXXXXX 2>/dev/null || mktemp -d "$PWD/$build/tmp/palvo-fuzz.XXXXXX") ||
  exit 1
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for name in "${targets[@]}"; do
  program="$build/fuzz/${name}_fuzzer"
  work="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  log="$build/logs/$name.log"
  mkdir -p "$work" "$artifacts"
  options=(
    -max_total_time="$seconds" -timeout="$timeout" -max_len="${max_len[$name]}"
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/"
  )
  [ -f "fuzz/dict/$name.dict" ] && options+=(-dict="fuzz/dict/$name.dict")
  [ "$workers" -gt 1 ] && options+=(-fork="$workers")
  echo "fuzz: $name for ${seconds}s ($workers worker(s)), log $log"
  start=$(date +%s)
  "$program" "${options[@]}" "$work" "fuzz/corpus/$name" >"$log" 2>&1
  status=$?
  elapsed=$(( $(date +%s) - start ))
  # The count of inputs run: libFuzzer's final statistics, or with -fork its
  # last status line ("#N: cov: ...").
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9][0-9]*\):* .*/\1/p' "$log" | tail -1)
  if [ $status -eq 0 ]; then
    echo "fuzz: $name ran clean: ${elapsed}s, ${runs:-?} inputs, working corpus $(find "$work" -type f | wc -l) files"
  else
    failed+=("$name")
    echo "fuzz: $name FAILED after ${elapsed}s (exit $status); the end of $log:"
    tail -n 60 "$log"
    sed -n 's/^.*Test unit written to /fuzz: saved input /p' "$log"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ran clean"
