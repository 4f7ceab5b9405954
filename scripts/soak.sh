#!/usr/bin/env bash
# The soak run of the whole product (bench/soak.h): the panel open, the scene
# effect firing every second, settings recorded and read, the panel and the
# main control closed and made again, the simulated board dropping away and
# coming back; the process sampled every few seconds.
#
#   bash scripts/soak.sh [--native | --wine64] [-- SOAK-ARGS...]
#       builds the preset (native, or mingw64 for --wine64) and runs the soak;
#       the default: --wine64 when wine64 and the MinGW compilers are there,
#       otherwise --native. SOAK-ARGS go to the soak, e.g.
#       -- --seconds 1800 (the default run is 60 s), -- --per-step.
#   bash scripts/soak.sh --wine64 --exe palvo_soak.exe --dll PALVO.OCX
#                        --work DIR [-- SOAK-ARGS...]
#       runs a built soak under wine64 in a fresh Wine prefix in DIR, where
#       PALVO.OCX is registered for its identifiers and type library (CTest's
#       soak_run in the mingw64 build).
#
# The exit status is the soak's: 0 when nothing grew after the warm-up and
# the link kept its rules, 1 otherwise.
set -u

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
mode=
exe= dll= work=
while [ $# -gt 0 ]; do
  case "$1" in
    --native) mode=native; shift ;;
    --wine64) mode=wine64; shift ;;
    --exe) exe="$2"; shift 2 ;;
    --dll) dll="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "soak.sh: unknown argument $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
if [ -z "$mode" ]; then
  if [ -x /usr/lib/wine/wine64 ] && command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    mode=wine64
  else
    mode=native
  fi
fi

if [ "$mode" = native ]; then
  if [ -z "$exe" ]; then
    cmake --preset native >/dev/null && cmake --build --preset native --target palvo_soak -j 8 ||
      exit 1
    exe="$root/build/native/bench/palvo_soak"
  fi
  exec "$exe" "$@"
fi

if [ -z "$exe" ]; then
  cmake --preset mingw64 >/dev/null &&
    cmake --build --preset mingw64 --target palvo_soak palvo_module -j 8 || exit 1
  exe="$root/build/mingw64/bench/palvo_soak.exe"
  dll="$root/build/mingw64/control/win32/PALVO.OCX"
  work="${work:-$root/build/mingw64/bench/soak}"
fi
for file in "$exe" "$dll"; do
  [ -f "$file" ] || { echo "soak.sh: missing $file" >&2; exit 2; }
done
[ -n "$work" ] || { echo "soak.sh: --work DIR is needed with --exe" >&2; exit 2; }

run_wine="$root/tests/support/wine/run-wine.sh"
register="$root/tests/support/wine/run-script-client.sh"
mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd)
prefix="$work/prefix"
cleanup() { "$run_wine" --win64 --cleanup "$prefix" >/dev/null; }
trap cleanup EXIT
"$run_wine" --win64 --setup "$prefix" >/dev/null || exit 1
export PALVO_WINEPREFIX="$prefix" WINEPREFIX="$prefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" WINELOADER=/usr/lib/wine/wine64
# With --module-dll, PALVO.OCX makes its root on the simulated board.
export PALVO_BOARD=sim
unset DISPLAY
"$register" --win64 --register "$dll" >/dev/null || exit 1
winwork=$(/usr/lib/wine/wine64 winepath -w "$work" 2>/dev/null | tr -d '\r')
/usr/lib/wine/wine64 "$exe" --record "$winwork\\soak.pvm" "$@" 2>&1 | sed -u 's/\r$//'
exit "${PIPESTATUS[0]}"
