#!/usr/bin/env bash
# Regenerates the starting inputs kept in fuzz/corpus/ from what palvo
# itself writes and sends, so that every one is a real file of the product:
#
#   settings/       settings files saved by `save`
#   reg_file/       user.reg and machine.reg as start-up and `setup-save` leave them
#   script/         the golden scripts of tests/cli/golden and one setup script
#   board_stream/   the bytes the simulated board received for those scripts
#   register_text/  the register dialog's fields as a register read shows them
#
# and the dictionaries fuzz/dict/script.dict (the statement words of `palvo
# --help`) and fuzz/dict/board_stream.dict (the command heads the board
# received); fuzz/dict/reg_file.dict is kept by hand.
#
#   fuzz/make-corpus.sh [PALVO]    PALVO: default build/native/cli/palvo
#
# Run it after a change to the formats or the statements, and commit the
# result with the change.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

palvo="${1:-build/native/cli/palvo}"
if [ ! -x "$palvo" ]; then
  echo "make-corpus: $palvo not found; build the native preset first" >&2
  exit 1
fi
corpus=fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME SCRIPT: runs SCRIPT (with @WORK@ standing for a scratch folder of
# its own) on a fresh registry; the board traffic goes to $work/NAME/traffic.
# The machine file is made by `palvo init-machine`, as an installation makes
# it, so that setup-save writes both hives.
run() {
  local name="$1" script="$2" dir="$work/$1"
  mkdir -p "$dir/registry"
  "$palvo" --registry "$dir/registry" init-machine >/dev/null 2>"$dir/messages" || {
    echo "make-corpus: palvo init-machine failed:" >&2
    cat "$dir/messages" >&2
    exit 1
  }
  sed "s|@WORK@|$dir|g" "$script" >"$dir/script.txt"
  "$palvo" --registry "$dir/registry" run "$dir/script.txt" >"$dir/traffic" 2>"$dir/messages" || {
    echo "make-corpus: palvo failed on $script:" >&2
    cat "$dir/messages" >&2
    exit 1
  }
}

# The bytes the board received, from palvo's traffic listing: each command's
# text as it is, a register write's raw bytes from the hex line after it.
stream() {
  local line byte
  while IFS= read -r line; do
    case "$line" in
      '#'*) ;;
      '\'*) printf '%s' "$line" ;;
      *)
        for byte in $line; do printf "\\x$byte"; done
        ;;
    esac
  done <"$1"
}

# The fields of the register dialog after a read: each byte as "%x" shows it,
# one field a line.
register_fields() {
  local byte
  for byte in $(sed -n 's/^# registers: //p' "$1"); do
    printf '%x\n' "0x$byte"
  done
}

setup_script="$work/setup.txt"
cat >"$setup_script" <<'EOF'
# Every setup value and the statements that store or read something
genlock analog
standard pal
hdelay 700
vdelay 3
anc 2 on
shape 3 on
hd 4
sharpness 5
hd-reset
label 1 Camera "One" \ left
label 5 ON AIR
output-label 2 Studio B
usb-limit on
usb-block 64
usb-delay 2
setup-save
effect dissolve
duration 12
level 1 3 40
mix-on-read off
save @WORK@/dissolve.pvs
effect cut
load @WORK@/dissolve.pvs
ping
regs read
regs write 10 20 30 40 50 60 70 80 90 a0 b0 c0 d0 e0 f0 ff 00 01 02 03 04 05 06
regs read
show
EOF

settings_script="$work/settings.txt"
cat >"$settings_script" <<'EOF'
save @WORK@/default.pvs
effect fade
duration 30
input 1 1 3
level 1 2 50
route 2 2
keyer 2 on
save @WORK@/fade.pvs
effect dissolve
level 1 1 30
frame 6
enable 2 off
save @WORK@/dissolve.pvs
swap
effect-enable off
mix-on-read off
save @WORK@/swapped.pvs
EOF

run show tests/cli/golden/show.txt
run scene tests/cli/golden/scene.txt
run setup "$setup_script"
run settings "$settings_script"

# Seeds kept by hand (real exports of Windows' tools) survive a rebuild.
kept="$work/kept"
mkdir -p "$kept"
cp "$corpus"/reg_file/regedit-export-*.reg "$corpus"/reg_file/*-labels-*.reg "$kept"/ 2>/dev/null || true
rm -rf "$corpus"
mkdir -p "$corpus"/{settings,reg_file,script,board_stream,register_text}
cp "$kept"/*.reg "$corpus/reg_file/" 2>/dev/null || true

for name in default fade dissolve swapped; do
  cp "$work/settings/$name.pvs" "$corpus/settings/$name.pvs"
done

# palvo writes registry files as Windows' export tools do: UTF-16LE after a
# byte-order mark. The UTF-8 form, which palvo also reads, is made from it.
cp "$work/setup/registry/user.reg" "$corpus/reg_file/setup-user-utf16.reg"
cp "$work/setup/registry/machine.reg" "$corpus/reg_file/setup-machine.reg"
cp "$work/show/registry/machine.reg" "$corpus/reg_file/default-machine.reg"
iconv -f UTF-16 -t UTF-8 "$work/setup/registry/user.reg" >"$corpus/reg_file/setup-user.reg"

cp tests/cli/golden/show.txt "$corpus/script/show.txt"
cp tests/cli/golden/scene.txt "$corpus/script/scene.txt"
cp "$setup_script" "$corpus/script/setup.txt"
cp "$settings_script" "$corpus/script/settings.txt"

for name in show scene setup settings; do
  stream "$work/$name/traffic" >"$corpus/board_stream/$name.bin"
done

sed -n '1,/^# registers: /p' "$work/setup/traffic" >"$work/first-read"
register_fields "$work/first-read" >"$corpus/register_text/read-default.txt"
sed -n '/^\\MX\\U\\/,$p' "$work/setup/traffic" >"$work/second-read"
register_fields "$work/second-read" >"$corpus/register_text/read-written.txt"
# What an operator types: the forms the dialog accepts beside its own.
printf 'ff\n1F\n0x10\n1ff\n  7\n-1\n0X2a\n\n' >"$corpus/register_text/typed.txt"

# One libFuzzer dictionary entry: the text quoted, backslashes and quotes
# escaped.
dict_entry() {
  local text="$1"
  text=${text//\\/\\\\}
  text=${text//\"/\\\"}
  printf '"%s"\n' "$text"
}

mkdir -p fuzz/dict
"$palvo" --help | sed -n '/^statements:/,$p' | tail -n +2 | sed 's/ (.*)$//' | tr ' |' '\n\n' |
  grep -E '^[a-z][a-z-]*$' | sort -u | while read -r word; do dict_entry "$word "; done \
  >fuzz/dict/script.dict
dict_entry "Palvo 1" >>fuzz/dict/script.dict
cat "$work"/*/traffic | grep '^\\' | cut -d'\' -f1-3 | sort -u |
  while IFS= read -r head; do dict_entry "$head\\"; done >fuzz/dict/board_stream.dict

find "$corpus" fuzz/dict -type f | sort | while read -r file; do
  printf '%6d  %s\n' "$(wc -c <"$file")" "$file"
done
