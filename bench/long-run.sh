#!/usr/bin/env bash
# The figures of a long run: 2000 readiness waits at their 5-second limit (10^7 reads and 10^7
# Stall calls, JSON Lines to /dev/null) on each target, with the wall time and the peak resident
# memory of the cpboot-vp process. Usage: bash bench/long-run.sh [WAITS]
set -euo pipefail
cd "$(dirname "$0")/.."
waits=${1:-2000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for _ in $(seq "$waits"); do printf '[[call]]\nfn = "WaitForCoprocessorReady"\n'; done >"$work/long.toml"
for target in native emulated; do
  python3 - "$target" "$work/long.toml" <<'PY'
import resource, subprocess, sys, time
target, scenario = sys.argv[1], sys.argv[2]
start = time.monotonic()
rc = subprocess.call(["build/bin/cpboot-vp", "run", scenario, "--target", target,
                      "--format", "jsonl", "--out", "/dev/null"])
wall = time.monotonic() - start
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"{target:9} exit {rc}  {wall:6.2f} s  peak RSS {rss / 1024:6.1f} MiB")
PY
done
