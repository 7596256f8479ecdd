#!/usr/bin/env bash
# Gives the tool every bad scenario: each must exit 2 with exactly one line on stderr that names
# the file and the expected line, and print nothing on stdout. A data_writable = false scenario
# on the native target, and an image that is not an IA-32 PE32 file, are refused the same way.
set -u
tool=$1
dir=$2
image=$(dirname "$tool")/CoprocessorBootPei.efi
fails=0
checked=0
check() { # file expected-line [more arguments]
  local f=$1 line=$2 out err rc
  shift 2
  checked=$((checked + 1))
  out=$("$tool" run "$f" --target native --format jsonl "$@" 2>/tmp/cpboot-bad.$$)
  rc=$?
  err=$(cat /tmp/cpboot-bad.$$)
  if [ "$rc" -ne 2 ] || [ -n "$out" ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] ||
     [[ "$err" != "$f:$line:"* ]]; then
    echo "FAIL $f: exit $rc, stdout ${#out} bytes, stderr: $err"
    fails=$((fails + 1))
  fi
}
for f in "$dir"/*.toml; do
  line=$(sed -n '1s/^# expect \([0-9]*\):.*/\1/p' "$f")
  check "$f" "$line"
done
native=$(mktemp --suffix=.toml)
printf '# flash-resident data needs the emulated CPU\n[platform]\ndata_writable = false\n' >"$native"
check "$native" 3

# Images: text, a truncated copy, and the image with its machine field made x86-64.
good=$(mktemp --suffix=.toml)
printf '[[call]]\nfn = "WaitForCoprocessorReady"\n' >"$good"
work=$(mktemp -d)
echo "not an image" >"$work/text.efi"
head -c 600 "$image" >"$work/truncated.efi"
cp "$image" "$work/x64.efi"
peOffset=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
printf '\x64\x86' | dd of="$work/x64.efi" bs=1 seek=$((peOffset + 4)) conv=notrunc status=none
for bad in text truncated x64; do
  checked=$((checked + 1))
  out=$("$tool" run "$good" --target emulated --image "$work/$bad.efi" 2>/tmp/cpboot-bad.$$)
  rc=$?
  err=$(cat /tmp/cpboot-bad.$$)
  if [ "$rc" -ne 2 ] || [ -n "$out" ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] ||
     [[ "$err" != "$work/$bad.efi"* ]]; then
    echo "FAIL image $bad: exit $rc, stdout ${#out} bytes, stderr: $err"
    fails=$((fails + 1))
  fi
done
rm -rf "$native" "$good" "$work" /tmp/cpboot-bad.$$
echo "$((checked - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
