#!/usr/bin/env bash
# Runs a Windows program of the cross builds under Wine, headless.
#
#   run-wine.sh --win64|--win32 --setup PREFIX     create a fresh Wine prefix
#   run-wine.sh --win64|--win32 --cleanup PREFIX   stop its server, remove it
#   run-wine.sh --win64|--win32 [--expect LINE | --gtest] PROGRAM [ARGS...]
#
# A program runs in the prefix named by PALVO_WINEPREFIX when that prefix
# exists (CTest creates it once per run with --setup and removes it after with
# --cleanup); otherwise in a private prefix next to the program, created and
# removed around this one run.
#
# With --expect, the run passes only if the program exits 0 and prints LINE on
# a line of its own: Wine without its 32-bit loader can exit 0 without having
# run the program at all. --gtest does the same for a GoogleTest program: it
# must exit 0 and print GoogleTest's "[  PASSED  ] N tests." summary.
set -u

flavour=win64
expect=
gtest=
mode=run
while [ $# -gt 0 ]; do
  case "$1" in
    --win64) flavour=win64; shift ;;
    --win32) flavour=win32; shift ;;
    --expect) expect="$2"; shift 2 ;;
    --gtest) gtest=1; shift ;;
    --setup) mode=setup; shift; break ;;
    --cleanup) mode=cleanup; shift; break ;;
    --) shift; break ;;
    *) break ;;
  esac
done

if [ $# -lt 1 ]; then
  echo "usage: run-wine.sh --win64|--win32 [--setup|--cleanup PREFIX | [--expect LINE | --gtest] PROGRAM [ARGS...]]" >&2
  exit 2
fi

# The wine wrapper picks the 32-bit loader whenever wine32 is installed, so
# each flavour names its loader explicitly.
if [ "$flavour" = win64 ]; then
  loader=/usr/lib/wine/wine64
  package=wine64
else
  loader=/usr/lib/wine/wine
  package="wine32:i386"
fi
if [ ! -x "$loader" ]; then
  echo "run-wine.sh: $loader not found; install $package to run $flavour programs" >&2
  exit 2
fi
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER="$loader"
unset DISPLAY

setup_prefix() {
  local prefix="$1"
  rm -rf "$prefix"
  mkdir -p "$prefix" || return 1
  prefix=$(cd "$prefix" && pwd)
  export WINEPREFIX="$prefix"
  # wineboot -i builds the prefix; wineserver -w waits until it is written.
  "$loader" wineboot -i >/dev/null 2>&1 || { echo "run-wine.sh: wineboot failed in $prefix" >&2; return 1; }
  "$wineserver" -w
  # Windows are created headless with Wine's null graphics driver: they and
  # their controls answer their messages and GDI draws into memory, with no
  # display. The next process starts a server that reads the setting.
  "$loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 ||
    { echo "run-wine.sh: could not choose the null graphics driver in $prefix" >&2; return 1; }
  "$wineserver" -w
  [ -f "$prefix/system.reg" ] || { echo "run-wine.sh: no registry in $prefix after wineboot" >&2; return 1; }
  echo "wine prefix ready: $prefix"
}

cleanup_prefix() {
  local prefix="$1"
  if [ -d "$prefix" ]; then
    WINEPREFIX=$(cd "$prefix" && pwd) "$wineserver" -k >/dev/null 2>&1
    WINEPREFIX=$(cd "$prefix" && pwd) "$wineserver" -w >/dev/null 2>&1
    rm -rf "$prefix"
  fi
  echo "wine prefix removed: $prefix"
}

case "$mode" in
  setup) setup_prefix "$1"; exit $? ;;
  cleanup) cleanup_prefix "$1"; exit 0 ;;
esac

program="$1"
shift
if [ ! -f "$program" ]; then
  echo "run-wine.sh: no such program: $program" >&2
  exit 2
fi

private=
if [ -n "${PALVO_WINEPREFIX:-}" ] && [ -f "$PALVO_WINEPREFIX/system.reg" ]; then
  export WINEPREFIX=$(cd "$PALVO_WINEPREFIX" && pwd)
else
  private="$(cd "$(dirname "$program")" && pwd)/wineprefix-$$"
  trap 'cleanup_prefix "$private" >/dev/null' EXIT
  setup_prefix "$private" >/dev/null || exit 1
fi

if [ -z "$expect" ] && [ -z "$gtest" ]; then
  "$loader" "$program" "$@"
  exit $?
fi

output=$("$loader" "$program" "$@" 2>&1)
status=$?
# Console output from Wine ends its lines in CRLF.
output=${output//$'\r'/}
printf '%s\n' "$output"
if [ $status -ne 0 ]; then
  echo "run-wine.sh: $(basename "$program") exited with status $status" >&2
  exit $status
fi
if [ -n "$gtest" ]; then
  if ! grep -qE '^\[  PASSED  \] [0-9]+ tests?\.$' <<<"$output"; then
    echo "run-wine.sh: $(basename "$program") exited 0 but printed no GoogleTest summary" >&2
    exit 1
  fi
elif ! grep -qxF -- "$expect" <<<"$output"; then
  echo "run-wine.sh: $(basename "$program") exited 0 but did not print '$expect'" >&2
  exit 1
fi
exit 0
