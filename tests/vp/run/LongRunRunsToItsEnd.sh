#!/usr/bin/env bash
# A run whose every call keeps to the module's bounds runs to its end however many calls it has:
# 1001 readiness waits at their 5-second limit (5 x 10^6 reads and Stalls, past what a bound on
# the whole run used to allow) end with exit 0 on both targets. A bound that the user sets with
# --max-events ends the run with exit 1 and a fault that names it.
set -u
tool=$1
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail
for _ in $(seq 1001); do printf '[[call]]\nfn = "WaitForCoprocessorReady"\n'; done >"$work/long.toml"

for target in native emulated; do
  last=$("$tool" run "$work/long.toml" --target "$target" --format jsonl | tail -n 1)
  rc=${PIPESTATUS[0]}
  if [ "$rc" -ne 0 ] || [ "$last" != '{"ev":"end","t_us":5005000000,"reason":"done"}' ]; then
    echo "FAIL $target: exit $rc, last event $last"
    fails=$((fails + 1))
  fi
  "$tool" run "$work/long.toml" --target "$target" --format jsonl --max-events 100000 \
    >"$work/out" 2>"$work/err"
  rc=$?
  if [ "$rc" -ne 1 ] || ! grep -q '"ev":"fault".*more than 100000 .* in the run' "$work/out"; then
    echo "FAIL $target --max-events: exit $rc, $(tail -n 1 "$work/out") $(cat "$work/err")"
    fails=$((fails + 1))
  fi
done
[ "$fails" -eq 0 ] && echo "long runs: ok"
exit $((fails > 0))
