#!/usr/bin/env bash
# Photographs the operator panel and the dialogs as they appear under Wine on
# a virtual X display and writes docs/pictures/{panel,panel-one-output,setup,
# registers,host}.png; host is palvo-host's frame with the panel in its MDI
# window, PALVO.OCX registered in the scratch prefix.
#
#   scripts/pictures.sh [MODE...]      default: all five
#
# Needs the mingw64 build (built here when a program is missing),
# wine64, Xvfb and ImageMagick (import, convert), which scripts/setup-deps.sh
# pictures installs. Wine runs in a
# scratch prefix with its X11 driver and Wine-drawn window captions (there is
# no window manager); the prefix and the display go away at the end.
# PALVO_PICTURES_DISPLAY chooses the display (default :97).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup-deps.sh pictures >&2

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(panel panel-one-output setup registers host)
display=${PALVO_PICTURES_DISPLAY:-:97}
program=build/mingw64/tests/panel/win32/pictures/palvo_pictures.exe
host=build/mingw64/standin/win32/palvo-host.exe
module=build/mingw64/control/win32/PALVO.OCX
out=docs/pictures
loader=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)

for tool in Xvfb import convert "$loader"; do
  command -v "$tool" >/dev/null || { echo "pictures.sh: $tool not found" >&2; exit 2; }
done
if [ -e "/tmp/.X${display#:}-lock" ]; then
  echo "pictures.sh: display $display is in use; choose another with PALVO_PICTURES_DISPLAY" >&2
  exit 2
fi
if [ ! -x "$program" ] || [ ! -x "$host" ] || [ ! -f "$module" ]; then
  cmake --preset mingw64 >/dev/null
  cmake --build --preset mingw64 -j6 --target palvo_pictures palvo_host_exe palvo_module
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/palvo-pictures.XXXXXX")
xvfb=
shown=
cleanup() {
  [ -z "$shown" ] || kill "$shown" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  WINEPREFIX="$work/prefix" "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done

export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
       WINELOADER="$loader" DISPLAY="$display"
"$loader" wineboot -i >/dev/null 2>&1
"$wineserver" -w
"$loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
"$loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
"$wineserver" -w

# palvo-host opens the panel through the module as a host does, with a fade
# chosen on it, and keeps the frame up.
"$loader" regsvr32 /s "$("$loader" winepath -w "$module" | tr -d '\r')"
cat >"$work/host.txt" <<'STEPS'
create
init
menu
choose 503 1
move 400 16
wait 1000
show
STEPS
host_script=$("$loader" winepath -w "$work/host.txt" | tr -d '\r')

mkdir -p "$out"
for mode in "${modes[@]}"; do
  log="$work/$mode.out"
  if [ "$mode" = host ]; then
    PALVO_BOARD=sim "$loader" "$host" "$host_script" >"$log" 2>"$work/$mode.err" &
  else
    "$loader" "$program" "$mode" >"$log" 2>"$work/$mode.err" &
  fi
  shown=$!
  geometry=
  for _ in $(seq 300); do
    geometry=$(sed -n 's/^ready \([-0-9]*\) \([-0-9]*\) \([0-9]*\) \([0-9]*\)\r\{0,1\}$/\3x\4+\1+\2/p' "$log")
    [ -n "$geometry" ] && break
    kill -0 "$shown" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$geometry" ]; then
    echo "pictures.sh: $mode did not come up:" >&2
    cat "$work/$mode.err" >&2
    exit 1
  fi
  import -display "$display" -window root "$work/$mode-screen.png"
  convert "$work/$mode-screen.png" -crop "$geometry" +repage "$out/$mode.png"
  echo "$out/$mode.png ($geometry)"
  kill "$shown" 2>/dev/null || true
  wait "$shown" 2>/dev/null || true
  shown=
  "$wineserver" -w
done
