#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   npm        playwright-core, at the version tests/remote/web/package-lock.json
#              pins, into tests/remote/web/node_modules for the web panel's
#              browser test (it drives the system's Chromium; no browser is
#              downloaded)
#   release    g++ Release build (warnings as errors, as a user's build has
#              them), the whole CTest suite; then a MinSizeRel build of the
#              product without the tests: its optimiser warns differently
#   sanitize   the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan       the same under ThreadSanitizer (watcher threads, scene effects
#              and the host's thread sharing the mixer tree)
#   mingw64    Windows x86_64 build; every portable suite, the Win32 suites and
#              the Windows programs run under wine64 (one prefix per run)
#   mingw32    Windows i686 build; the same tests run under wine32 (installed
#              as root with the other packages); where wine32 is missing it
#              only builds, and fails if PALVO_REQUIRE_WINE32=1
#   fuzz       clang build of the fuzz targets; each runs its seed corpus and
#              fuzzes for 10 seconds (skipped where clang 14 is not installed)
# Every stage runs even when an earlier one failed; the exit status is 0 only
# when all of them passed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup-deps.sh test || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
# Programs under Wine spend much of their time waiting on wineserver and in
# start-up, not on a processor: twice as many at once finishes a Wine stage's
# tests about a quarter sooner on two processors.
wine_jobs=$(( jobs * 2 ))
summary=()
failed=0
total_start=$(date +%s)

# run_stage NAME NOTE COMMAND...: runs the commands of one stage in order and
# stops the stage at the first failure.
run_stage() {
  local name="$1" note="$2"
  shift 2
  local start result=ok
  start=$(date +%s)
  echo
  echo "===== $name ====="
  while [ $# -gt 0 ]; do
    local command="$1"
    shift
    echo "+ $command"
    if ! eval "$command"; then
      result=FAILED
      failed=1
      break
    fi
  done
  summary+=("$(printf '%-9s %-7s %5ss  %s' "$name" "$result" "$(( $(date +%s) - start ))" "$note")")
}

# The web panel's browser test (a CTest test of the native builds) finds
# playwright-core in tests/remote/web/node_modules; without it the test is
# skipped and says so.
run_stage npm "playwright-core for the web panel's browser test (tests/remote/web)" \
  "PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix tests/remote/web --prefer-offline --no-audit --no-fund"

# Each configuration is built once: the developers' RelWithDebInfo preset
# (native) compiles the same code with the same checks as Release, so CI runs
# the suite in the Release build only.
run_stage release "Release build + ctest, MinSizeRel build of the product" \
  "cmake --preset release" \
  "cmake --build --preset release -j $jobs" \
  "ctest --preset release -j $jobs" \
  "cmake -S . -B build/minsizerel -DCMAKE_BUILD_TYPE=MinSizeRel -DPALVO_BUILD_TESTS=OFF" \
  "cmake --build build/minsizerel -j $jobs"

run_stage sanitize "build + ctest (address,undefined)" \
  "cmake --preset sanitize" \
  "cmake --build --preset sanitize -j $jobs" \
  "ctest --preset sanitize -j $jobs"

run_stage tsan "build + ctest (thread)" \
  "cmake --preset tsan" \
  "cmake --build --preset tsan -j $jobs" \
  "ctest --preset tsan -j $jobs"

run_stage mingw64 "build + all tests under wine64" \
  "cmake --preset mingw64" \
  "cmake --build --preset mingw64 -j $jobs" \
  "ctest --preset mingw64 -j $wine_jobs"

# Without wine32 an i686 program exits 0 without running, so the i686 tests
# run only where the 32-bit loader is installed (setup-deps.sh installs it as
# root). Elsewhere the stage builds the tree and says that its tests did not
# run; PALVO_REQUIRE_WINE32=1 (CI sets it) makes that a failure.
wine32_status=$(dpkg-query -W -f='${db:Status-Status}' wine32:i386 2>/dev/null || true)
if [ "$wine32_status" = installed ] && [ -x /usr/lib/wine/wine ]; then
  echo "test: wine32 is installed: the i686 tests run under wine32"
  run_stage mingw32 "build + all tests under wine32" \
    "cmake --preset mingw32" \
    "cmake --build --preset mingw32 -j $jobs" \
    "ctest --preset mingw32 -j $wine_jobs"
elif [ "${PALVO_REQUIRE_WINE32:-0}" = 1 ]; then
  echo "test: wine32 is not installed and PALVO_REQUIRE_WINE32=1 requires it: the mingw32 stage fails"
  run_stage mingw32 "build; wine32 required (PALVO_REQUIRE_WINE32=1) but not installed" \
    "cmake --preset mingw32" \
    "cmake --build --preset mingw32 -j $jobs" \
    "echo 'test: the i686 tests cannot run without wine32 (wine32:i386)' >&2; false"
else
  echo "test: wine32 is not installed: the i686 build is compiled and linked, its tests are not run"
  run_stage mingw32 "build only (wine32 not installed, i686 tests not run)" \
    "cmake --preset mingw32" \
    "cmake --build --preset mingw32 -j $jobs"
fi

# The fuzz targets (fuzz/): every input of their seed corpora, then a few
# seconds of fuzzing each, so that a regression on a seed fails here. They
# need clang 14 and libFuzzer's runtime; where those are missing the stage
# says so and is skipped.
fuzz_seconds=10
if command -v clang++-14 >/dev/null 2>&1 &&
    [ -f "$(clang++-14 -print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-$(uname -m).a" ]; then
  run_stage fuzz "clang build, each target ${fuzz_seconds}s after its corpus" \
    "cmake --preset fuzz" \
    "cmake --build --preset fuzz -j $jobs" \
    "FUZZ_BUILD_JOBS=$jobs bash scripts/fuzz.sh all $fuzz_seconds"
else
  echo "test: clang++-14 with libFuzzer (clang-14, libclang-rt-14-dev) is not installed: the fuzz stage is skipped"
  summary+=("$(printf '%-9s %-7s %5ss  %s' fuzz skipped 0 "clang++-14 with libFuzzer not installed")")
fi

echo
echo "===== summary ====="
printf '%s\n' "${summary[@]}"
echo "total $(( $(date +%s) - total_start ))s"
if [ $failed -ne 0 ]; then
  echo "test: FAILED"
  exit 1
fi
echo "test: all passed"
