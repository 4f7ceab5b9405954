#!/usr/bin/env bash
# Registers an in-process automation server and runs script clients against
# it with Wine's script host, headless.
#
#   run-script-client.sh --win64|--win32 --register DLL
#       regsvr32 /s DLL; passes when it exits 0
#   run-script-client.sh --win64|--win32 --unregister DLL PROGID
#       regsvr32 /u /s DLL; passes when it exits 0 and PROGID is gone from
#       HKEY_CLASSES_ROOT
#   run-script-client.sh --win64|--win32 [--dll DLL] --expect LINE SCRIPT
#       cscript //nologo SCRIPT (JScript or VBScript by its extension), after
#       registering DLL when --dll is given; passes when the script prints
#       LINE on a line of its own
#
# cscript exits with status 0 even when the script fails to compile, raises
# an error or cannot create its object, so a client test is decided by the
# line the script prints, never by the status alone.
#
# Everything runs in the prefix named by PALVO_WINEPREFIX when it exists
# (CTest creates it once per run); otherwise in a private prefix that
# run-wine.sh creates and removes around this one run.
set -u

here=$(cd "$(dirname "$0")" && pwd)
run_wine="$here/run-wine.sh"

flavour=win64
case "${1:-}" in
  --win64) flavour=win64; shift ;;
  --win32) flavour=win32; shift ;;
esac

mode=
dll=
progid=
expect=
script=
case "${1:-}" in
  --register) mode=register; dll="${2:-}"; [ $# -eq 2 ] || mode= ;;
  --unregister) mode=unregister; dll="${2:-}"; progid="${3:-}"; [ $# -eq 3 ] || mode= ;;
  *)
    mode=script
    while [ $# -gt 0 ]; do
      case "$1" in
        --dll) dll="$2"; shift 2 ;;
        --expect) expect="$2"; shift 2 ;;
        *) break ;;
      esac
    done
    script="${1:-}"
    { [ $# -eq 1 ] && [ -n "$expect" ]; } || mode=
    ;;
esac
if [ -z "$mode" ]; then
  echo "usage: run-script-client.sh --win64|--win32 (--register DLL | --unregister DLL PROGID | [--dll DLL] --expect LINE SCRIPT)" >&2
  exit 2
fi
for file in "$dll" "$script"; do
  if [ -n "$file" ] && [ ! -f "$file" ]; then
    echo "run-script-client.sh: no such file: $file" >&2
    exit 2
  fi
done

if [ "$flavour" = win64 ]; then
  loader=/usr/lib/wine/wine64
else
  loader=/usr/lib/wine/wine
fi
if [ ! -x "$loader" ]; then
  echo "run-script-client.sh: $loader not found" >&2
  exit 2
fi

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINELOADER="$loader"
unset DISPLAY

if [ -n "${PALVO_WINEPREFIX:-}" ] && [ -f "$PALVO_WINEPREFIX/system.reg" ]; then
  export WINEPREFIX=$(cd "$PALVO_WINEPREFIX" && pwd)
else
  private=$(mktemp -d "${TMPDIR:-/tmp}/palvo-script-client.XXXXXX") || exit 1
  trap '"$run_wine" --$flavour --cleanup "$private" >/dev/null' EXIT
  "$run_wine" --$flavour --setup "$private" >/dev/null || exit 1
  export WINEPREFIX="$private"
fi

# Wine's programs take Windows paths; a Unix path would read as a switch.
windows_path() {
  local converted
  converted=$("$loader" winepath -w "$1" 2>/dev/null) || return 1
  printf '%s' "${converted//$'\r'/}"
}

register() {
  local path status
  path=$(windows_path "$1") || { echo "run-script-client.sh: winepath failed for $1" >&2; return 1; }
  "$loader" regsvr32 /s "$path"
  status=$?
  if [ $status -ne 0 ]; then
    echo "run-script-client.sh: regsvr32 $(basename "$1") exited with status $status" >&2
    return 1
  fi
}

case "$mode" in
  register)
    register "$dll" || exit 1
    echo "registered: $(basename "$dll")"
    exit 0
    ;;
  unregister)
    path=$(windows_path "$dll") || exit 1
    "$loader" regsvr32 /u /s "$path"
    status=$?
    if [ $status -ne 0 ]; then
      echo "run-script-client.sh: regsvr32 /u $(basename "$dll") exited with status $status" >&2
      exit 1
    fi
    if "$loader" reg query "HKEY_CLASSES_ROOT\\$progid" >/dev/null 2>&1; then
      echo "run-script-client.sh: $progid is still registered after regsvr32 /u" >&2
      exit 1
    fi
    echo "unregistered: $(basename "$dll")"
    exit 0
    ;;
esac

if [ -n "$dll" ]; then
  register "$dll" || exit 1
fi
script_path=$(windows_path "$script") || exit 1
output=$("$loader" cscript //nologo "$script_path" 2>&1)
status=$?
output=${output//$'\r'/}
printf '%s\n' "$output"
if [ $status -ne 0 ]; then
  echo "run-script-client.sh: cscript $(basename "$script") exited with status $status" >&2
  exit $status
fi
if ! grep -qxF -- "$expect" <<<"$output"; then
  echo "run-script-client.sh: $(basename "$script") did not print '$expect'" >&2
  exit 1
fi
exit 0
