#!/usr/bin/env bash
# Every scenario file of scenarios/ on both targets against its expected trace beside it
# (NAME.expected.jsonl, written by scripts/update-golden.sh). A scenario whose data lies in flash
# runs on the emulated target alone.
set -u
tool=$1
dir=$2
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail
checked=0
for scenario in "$dir"/*.toml; do
  expected=${scenario%.toml}.expected.jsonl
  if [ ! -f "$expected" ]; then
    echo "FAIL $scenario: no $expected (scripts/update-golden.sh writes it)"
    fails=$((fails + 1))
    continue
  fi
  targets="emulated native"
  if grep -Eq '^[[:space:]]*data_writable[[:space:]]*=[[:space:]]*false' "$scenario"; then
    targets=emulated
  fi
  for target in $targets; do
    checked=$((checked + 1))
    "$tool" run "$scenario" --target "$target" --format jsonl --out "$work/trace.jsonl" 2>"$work/err"
    if ! "$tool" diff "$expected" "$work/trace.jsonl" >"$work/diff"; then
      echo "FAIL $scenario on $target:"
      cat "$work/err" "$work/diff"
      fails=$((fails + 1))
    fi
  done
done
echo "$((checked - fails)) passed, $fails failed"
[ "$fails" -eq 0 ] && [ "$checked" -gt 0 ]
