#!/usr/bin/env bash
# Runs palvo-host on a script in a Wine prefix of its own, headless, with
# PALVO.OCX registered there and its mixer on the simulated board, and checks
# what came out against two transcripts: the host's result lines and records,
# and the board's command log (with the host's step marks).
#
#   run-host.sh --win64|--win32 [--prefix PREFIX] --dll PALVO.OCX
#               --host palvo-host.exe [--script SCRIPT] [--output EXPECTED]
#               [--traffic EXPECTED] [--remote-listen ADDR] [--client CMD]
#               --work DIR
#
# --remote-listen sets RemoteListen under HKCU\Software\Orvane\Palvo in the
# prefix, which turns the module's remote-control server on. --client runs
# CMD (a native command line, through bash) beside the host, with
# PALVO_HOST_WORK set to DIR; the run fails when it exits with a status other
# than 0, and its output is kept in DIR/client.txt. The client starts once the
# board's log exists, before the host; the host's script can wait for it with
# `await`.
#
# Without --script palvo-host runs its default scenario. Without --output and
# --traffic nothing is compared with a transcript: every step must succeed
# ("steps: N, failed: 0"), and the board's log is checked as below.
#
# With --prefix, the prefix made for these runs (run-wine.sh --setup; CTest
# makes it once per run), whose mixer settings are removed first; otherwise a
# fresh prefix in DIR, made and removed around the run. @WORK@ in the script
# and the transcripts stands for DIR as Windows sees it. On a difference the
# actual files stay in DIR and a diff is printed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
run_wine="$here/run-wine.sh"
register="$here/run-script-client.sh"

flavour=win64
dll= host= script= output= traffic= work= prefix= remote_listen= client=
while [ $# -gt 0 ]; do
  case "$1" in
    --win64) flavour=win64; shift ;;
    --win32) flavour=win32; shift ;;
    --prefix) prefix="$2"; shift 2 ;;
    --dll) dll="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --script) script="$2"; shift 2 ;;
    --output) output="$2"; shift 2 ;;
    --traffic) traffic="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --remote-listen) remote_listen="$2"; shift 2 ;;
    --client) client="$2"; shift 2 ;;
    *) echo "run-host.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
usage="usage: run-host.sh --win64|--win32 --dll OCX --host EXE [--script S] [--output E] [--traffic E] [--remote-listen ADDR] [--client CMD] --work DIR"
for file in "$dll" "$host"; do
  if [ -z "$file" ] || [ ! -f "$file" ]; then
    echo "$usage (missing: '$file')" >&2
    exit 2
  fi
done
for file in "$script" "$output" "$traffic"; do
  if [ -n "$file" ] && [ ! -f "$file" ]; then
    echo "$usage (missing: '$file')" >&2
    exit 2
  fi
done
[ -n "$work" ] || { echo "run-host.sh: --work DIR is needed" >&2; exit 2; }

if [ "$flavour" = win64 ]; then loader=/usr/lib/wine/wine64; else loader=/usr/lib/wine/wine; fi

rm -rf "$work"
mkdir -p "$work" || exit 1
work=$(cd "$work" && pwd)
cleanup() { :; }
if [ -n "$prefix" ]; then
  [ -f "$prefix/system.reg" ] || { echo "run-host.sh: no Wine prefix at $prefix" >&2; exit 2; }
  prefix=$(cd "$prefix" && pwd)
else
  prefix="$work/prefix"
  cleanup() { "$run_wine" --$flavour --cleanup "$prefix" >/dev/null; }
  "$run_wine" --$flavour --setup "$prefix" >/dev/null || { cleanup; exit 1; }
fi
trap cleanup EXIT
export PALVO_WINEPREFIX="$prefix"
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINELOADER="$loader"
unset DISPLAY
# The mixer starts from its defaults: no stored setup, no frame position.
"$loader" reg delete 'HKCU\Software\Orvane' /f >/dev/null 2>&1
if [ -n "$remote_listen" ]; then
  "$loader" reg add 'HKCU\Software\Orvane\Palvo' /v RemoteListen /t REG_SZ /d "$remote_listen" /f \
    >/dev/null 2>&1 || { echo "run-host.sh: could not set RemoteListen in $prefix" >&2; exit 1; }
fi
"$register" --$flavour --register "$dll" >/dev/null || exit 1
winwork=$("$loader" winepath -w "$work" 2>/dev/null | tr -d '\r')
[ -n "$winwork" ] || { echo "run-host.sh: winepath failed for $work" >&2; exit 1; }

substitute() { sed "s|@WORK@|${winwork//\\/\\\\}|g" "$1"; }
host_args=()
if [ -n "$script" ]; then
  substitute "$script" >"$work/script.txt"
  host_args=("$winwork\\script.txt")
fi
[ -z "$output" ] || substitute "$output" >"$work/output.expected"
[ -z "$traffic" ] || substitute "$traffic" >"$work/traffic.expected"
: >"$work/board.log"

client_pid=
if [ -n "$client" ]; then
  PALVO_HOST_WORK="$work" bash -c "$client" >"$work/client.txt" 2>&1 &
  client_pid=$!
fi
PALVO_BOARD=sim PALVO_BOARD_LOG="$winwork\\board.log" \
  timeout "${PALVO_HOST_TIMEOUT:-40}" "$run_wine" --$flavour "$host" "${host_args[@]}" \
  >"$work/output.raw" 2>"$work/stderr.txt"
status=$?
tr -d '\r' <"$work/output.raw" >"$work/output.txt"

failed=0
if [ $status -ne 0 ]; then
  echo "run-host.sh: palvo-host exited with status $status"
  cat "$work/stderr.txt"
  failed=1
fi
if [ -n "$client_pid" ]; then
  # A client still waiting for a host that has gone waits no longer.
  if [ $status -ne 0 ]; then kill "$client_pid" 2>/dev/null; fi
  wait "$client_pid"
  client_status=$?
  echo "$client_status" >"$work/client.status"
  if [ $client_status -ne 0 ]; then
    echo "run-host.sh: the client exited with status $client_status:"
    cat "$work/client.txt"
    failed=1
  fi
fi
if [ -n "$output" ] && ! diff -u "$work/output.expected" "$work/output.txt"; then
  echo "run-host.sh: the host's results differ from $(basename "$output")"
  failed=1
fi
if [ -n "$traffic" ] && ! diff -u "$work/traffic.expected" "$work/board.log"; then
  echo "run-host.sh: the board's traffic differs from $(basename "$traffic")"
  failed=1
fi
if [ -z "$output" ]; then
  grep 'FAILED' "$work/output.txt"
  if ! tail -n 1 "$work/output.txt" | grep -qE '^steps: [1-9][0-9]*, failed: 0$'; then
    echo "run-host.sh: not every step succeeded: $(tail -n 1 "$work/output.txt")"
    failed=1
  fi
fi
# Two properties stated on their own, so that a changed transcript cannot
# hide them: nothing the board could not take, and the shut-down last.
if grep -qE '^(rejected|garbage) ' "$work/board.log"; then
  echo "run-host.sh: the board received commands it refused:"
  grep -E '^(rejected|garbage) ' "$work/board.log"
  failed=1
fi
if [ "$(grep -v '^# ' "$work/board.log" | tail -n 1)" != '\MX\C\S\\' ]; then
  echo "run-host.sh: the board's last command is not the shut-down"
  failed=1
fi
if [ $failed -ne 0 ]; then
  echo "run-host.sh: FAILED; the run's files are in $work"
  exit 1
fi
echo "palvo-host: results and board traffic as expected"
exit 0
