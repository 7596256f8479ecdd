#!/usr/bin/env bash
# Every scenario file of tests/scenarios/valid/ (boards a careful user may write: waits near their
# limits, odd ECAM bases, absent functions, ports scripted anywhere in the I/O space, several calls
# in a row) must run to its end on both targets: exit 0, and the same JSON Lines trace from the
# native and the emulated target. A tool that refuses one of them refuses a board someone may have.
set -u
tool=$1
dir=$2
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail
checked=0
for scenario in "$dir"/*.toml; do
  checked=$((checked + 1))
  ok=1
  for target in native emulated; do
    "$tool" run "$scenario" --target "$target" --format jsonl --out "$work/$target.jsonl" \
      2>"$work/$target.err"
    rc=$?
    if [ "$rc" -ne 0 ]; then
      echo "FAIL $scenario on $target: exit $rc: $(head -n 3 "$work/$target.err")"
      ok=0
    fi
  done
  if [ "$ok" -eq 1 ] && ! "$tool" diff "$work/native.jsonl" "$work/emulated.jsonl" >"$work/diff"; then
    echo "FAIL $scenario: the targets' traces differ:"
    head -n 20 "$work/diff"
    ok=0
  fi
  [ "$ok" -eq 1 ] || fails=$((fails + 1))
done
echo "$((checked - fails)) passed, $fails failed"
[ "$fails" -eq 0 ] && [ "$checked" -gt 0 ]
