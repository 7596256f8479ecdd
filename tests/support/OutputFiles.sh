#!/usr/bin/env bash
# The output files of every tool that writes one (cpboot-vp run --out in JSON Lines, Perfetto and
# VCD, cpboot-vp plot -o in PNG and SVG, cpboot-fv insert -o and ffs -o, cpboot-image), as
# support/OutputFile.h says: a new file gets 0666 less the umask, an existing one keeps its
# permissions, and a second name (hard link) of it keeps the old bytes; a symlink is followed and
# stays a link; a FIFO and a device are written through, never replaced; a dangling symlink and a
# directory are refused; a failed write, or a run whose input is refused, leaves the old file and
# no temporary file; and an output that is also an input
# (by name, hard link, symlink or standard input) is refused with exit 2 and one line, the input
# untouched.
set -u
bin=$1
src=$2
vp=$bin/cpboot-vp
fv=$bin/cpboot-fv
imagetool=$bin/cpboot-image
image=$bin/CoprocessorBootPei.efi
ffs=$bin/CoprocessorBootPei.ffs
fd=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
scenario=$src/scenarios/boot-per-pin-gpio.toml
guid=E1B797E4-F836-4C0F-B35A-09B191A21324
[ -r "$fd" ] || { echo "FAIL: $fd is missing (package ovmf-ia32)"; exit 1; }
source "$(dirname "$0")/../lib/prelude.sh" # $work, fails, fail
umask 022
# The sanitizer build: its table of suppressed leaks (fontconfig's) is no line of the tool's.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}print_suppressions=0"
echo old >"$work/old"
checked=0

# write TOOL OUT: the tool writes its output to OUT from fixed inputs.
write() {
  case $1 in
  run) "$vp" run "$scenario" --target native --format jsonl --out "$2" ;;
  run-perfetto) "$vp" run "$scenario" --target native --format perfetto --out "$2" ;;
  run-vcd) "$vp" run "$scenario" --target native --format vcd --out "$2" ;;
  plot-png | plot-svg) "$vp" plot "$scenario" --target native -o "$2" ;;
  fv-insert) "$fv" insert "$fd" "$ffs" -o "$2" ;;
  fv-ffs) "$fv" ffs --pe32 "$image" --guid $guid -o "$2" ;;
  image) "$imagetool" te "$image" "$2" ;;
  esac
}
suffix() {
  case $1 in
  plot-png) echo .png ;;
  plot-svg) echo .svg ;;
  *) echo .out ;;
  esac
}

# expect RC COMMAND...: its exit status, and one line on stderr unless it exits 0.
expect() {
  local rc=$1 got
  shift
  checked=$((checked + 1))
  "$@" >"$work/stdout" 2>"$work/stderr"
  got=$?
  if [ "$got" -ne "$rc" ] || { [ "$rc" -ne 0 ] && [ "$(wc -l <"$work/stderr")" -ne 1 ]; }; then
    fail "$*: exit $got (want $rc), stderr: $(head -c 300 "$work/stderr")"
  fi
}
# No temporary file left in DIR: only the names given.
only() {
  local dir=$1 got
  shift
  got=$(ls -A "$dir" | sort | tr '\n' ' ')
  [ "$got" = "$(printf '%s\n' "$@" | sort | tr '\n' ' ')" ] || fail "$dir holds: $got (want $*)"
}
mode() { stat -c %a "$1"; }
# The tool, its output cut at 1 KiB by the file-size limit (the write fails with EFBIG).
limited() { (ulimit -f 1 && trap '' XFSZ && exec "$@"); }

for tool in run run-perfetto run-vcd plot-png plot-svg fv-insert fv-ffs image; do
  d=$work/$tool
  mkdir "$d"
  x=$(suffix $tool)

  # A new file.
  expect 0 write $tool "$d/new$x"
  [ -f "$d/new$x" ] && [ -s "$d/new$x" ] && [ "$(mode "$d/new$x")" = 644 ] ||
    fail "$tool: new file: $(ls -l "$d/new$x" 2>&1)"
  # An existing file: replaced, its permissions kept.
  echo old >"$d/old$x"
  chmod 640 "$d/old$x"
  expect 0 write $tool "$d/old$x"
  ! cmp -s "$d/old$x" "$work/old" && [ "$(mode "$d/old$x")" = 640 ] ||
    fail "$tool: existing file: $(ls -l "$d/old$x")"
  # A file with a second name (a hard link): a new file takes its place, the other name keeps the
  # old bytes, so no tool writes into the file it replaces.
  echo old >"$d/linked$x"
  ln "$d/linked$x" "$d/other$x"
  expect 0 write $tool "$d/linked$x"
  ! cmp -s "$d/linked$x" "$work/old" && cmp -s "$d/other$x" "$work/old" ||
    fail "$tool: a hard-linked file was written in place"
  # A symlink: the file it leads to is replaced, the link stays.
  echo old >"$d/target$x"
  ln -s "target$x" "$d/link$x"
  expect 0 write $tool "$d/link$x"
  [ -L "$d/link$x" ] && ! cmp -s "$d/target$x" "$work/old" ||
    fail "$tool: symlink: $(ls -l "$d/link$x" "$d/target$x")"
  # A symlink to nothing, a directory: refused.
  ln -s "nowhere$x" "$d/dangling$x"
  expect 2 write $tool "$d/dangling$x"
  [ -L "$d/dangling$x" ] && [ ! -e "$d/nowhere$x" ] || fail "$tool: dangling symlink replaced"
  mkdir "$d/dir$x"
  expect 2 write $tool "$d/dir$x"
  # A FIFO: written through, still a FIFO.
  mkfifo "$d/fifo$x"
  timeout 60 cat "$d/fifo$x" >"$work/fifo.bytes" &
  reader=$!
  expect 0 timeout 60 bash -c "$(declare -f write); $(declare -p vp fv imagetool image ffs fd scenario guid); write $tool '$d/fifo$x'"
  wait $reader
  [ -p "$d/fifo$x" ] && [ -s "$work/fifo.bytes" ] || fail "$tool: FIFO not written through"
  # A device, through a symlink that gives the picture's kind: written through.
  ln -s /dev/null "$d/null$x"
  expect 0 write $tool "$d/null$x"
  [ -L "$d/null$x" ] && [ -c /dev/null ] || fail "$tool: /dev/null replaced"
  # A failed write: exit 1, the old file as it was, no temporary file.
  echo old >"$d/full$x"
  expect 1 limited bash -c "$(declare -f write); $(declare -p vp fv imagetool image ffs fd scenario guid); write $tool '$d/full$x'"
  cmp -s "$d/full$x" "$work/old" || fail "$tool: a failed write changed the file"
  only "$d" "new$x" "old$x" "linked$x" "other$x" "target$x" "link$x" "dangling$x" "dir$x" "fifo$x" "null$x" "full$x"
done

# An output that is also an input: exit 2, one line, the input untouched.
d=$work/inputs
mkdir "$d"
cp "$image" "$d/image.efi"
cp "$image" "$d/image.png"
cp "$scenario" "$d/scenario.toml"
cp "$scenario" "$d/scenario.svg"
cp "$fd" "$d/firmware.fd"
cp "$ffs" "$d/module.ffs"
ln "$d/image.efi" "$d/hardlink.efi"
ln -s image.efi "$d/symlink.efi"
sums() { (cd "$d" && sha256sum -- *); }
before=$(sums)
expect 2 "$vp" run "$scenario" --image "$d/image.efi" --out "$d/image.efi"
expect 2 "$vp" run "$scenario" --image "$d/image.efi" --out "$d/hardlink.efi"
expect 2 "$vp" run "$scenario" --image "$d/image.efi" --out "$d/symlink.efi"
expect 2 "$vp" run "$d/scenario.toml" --target native --out "$d/scenario.toml"
expect 2 "$vp" run - --target native --out "$d/scenario.toml" <"$d/scenario.toml"
expect 2 "$vp" plot "$d/scenario.svg" --target native -o "$d/scenario.svg"
expect 2 "$vp" plot "$scenario" --image "$d/image.png" -o "$d/image.png"
expect 2 "$fv" insert "$d/firmware.fd" "$ffs" -o "$d/firmware.fd"
expect 2 "$fv" insert "$fd" "$d/module.ffs" -o "$d/module.ffs"
expect 2 "$fv" ffs --pe32 "$d/image.efi" --guid $guid -o "$d/hardlink.efi"
expect 2 "$imagetool" te "$d/image.efi" "$d/image.efi"
expect 2 "$imagetool" pe "$d/image.efi" "$d/symlink.efi"
[ "$(sums)" = "$before" ] || fail "an input was changed"

# A run whose image is refused (exit 2) leaves the output as it was.
echo "not an image" >"$work/bad.efi"
cp "$work/old" "$work/kept.jsonl"
cp "$work/old" "$work/kept.png"
expect 2 "$vp" run "$scenario" --image "$work/bad.efi" --out "$work/kept.jsonl"
expect 2 "$vp" plot "$scenario" --image "$work/bad.efi" -o "$work/kept.png"
cmp -s "$work/kept.jsonl" "$work/old" && cmp -s "$work/kept.png" "$work/old" ||
  fail "a refused run replaced its output"
[ -L "$d/symlink.efi" ] || fail "the symlink was replaced"

echo "$((checked - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
