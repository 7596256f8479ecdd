#!/usr/bin/env bash
# Gives the tool every bad scenario: each must exit 2 with exactly one line on stderr that names
# the file (and the expected line), with no control character in it, and print nothing on stdout. A data_writable = false scenario
# on the native target, and an image that is not an IA-32 PE32 file, are refused the same way.
set -u
tool=$1
dir=$2
image=$(dirname "$tool")/CoprocessorBootPei.efi
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail
checked=0

refused() { # expected-stderr-prefix, then the arguments of `cpboot-vp run`
  local prefix=$1 out err rc
  shift
  checked=$((checked + 1))
  out=$("$tool" run "$@" 2>"$work/stderr")
  rc=$?
  err=$(cat "$work/stderr")
  head -c -1 "$work/stderr" >"$work/stderr.line" # all but its final newline
  if [ "$rc" -ne 2 ] || [ -n "$out" ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] ||
     [[ "$err" != "$prefix"* ]] || LC_ALL=C grep -q '[[:cntrl:]]' "$work/stderr.line"; then
    echo "FAIL $*: exit $rc, stdout ${#out} bytes, stderr: $err"
    fails=$((fails + 1))
  fi
}

for f in "$dir"/*.toml; do
  line=$(sed -n '1s/^# expect \([0-9]*\):.*/\1/p' "$f")
  refused "$f:$line:" "$f" --target native --format jsonl
done

printf '# flash-resident data needs the emulated CPU\n[platform]\ndata_writable = false\n' \
  >"$work/flash.toml"
refused "$work/flash.toml:3:" "$work/flash.toml" --target native

# Images: text, a truncated copy, and the image with its machine field made x86-64.
printf '[[call]]\nfn = "WaitForCoprocessorReady"\n' >"$work/good.toml"
echo "not an image" >"$work/text.efi"
head -c 600 "$image" >"$work/truncated.efi"
cp "$image" "$work/x64.efi"
peOffset=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
printf '\x64\x86' | dd of="$work/x64.efi" bs=1 seek=$((peOffset + 4)) conv=notrunc status=none
for bad in text truncated x64; do
  refused "$work/$bad.efi" "$work/good.toml" --target emulated --image "$work/$bad.efi"
done

# Files that are no scenario or image at all: a device that never ends, a directory.
refused "/dev/zero: cannot open: not a regular file" /dev/zero
refused "$work: cannot open: is a directory" "$work"
refused "/dev/zero: cannot open: not a regular file" "$work/good.toml" --image /dev/zero
refused "$work: cannot open: is a directory" "$work/good.toml" --image "$work"

echo "$((checked - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
