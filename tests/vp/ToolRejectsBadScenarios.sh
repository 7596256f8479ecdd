#!/usr/bin/env bash
# Gives the tool every bad scenario: each must exit 2 with exactly one line on stderr that names
# the file and the expected line, and print nothing on stdout. A data_writable = false scenario
# on the native target is refused the same way.
set -u
tool=$1
dir=$2
fails=0
check() { # file expected-line
  local f=$1 line=$2 out err rc
  out=$("$tool" run "$f" --target native --format jsonl 2>/tmp/cpboot-bad.$$)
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
rm -f "$native" /tmp/cpboot-bad.$$
total=$(($(ls "$dir"/*.toml | wc -l) + 1))
echo "$((total - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
