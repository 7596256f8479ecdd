#!/usr/bin/env bash
# Whole-process speed of cpboot-vp, this tree's build against another commit's, measured side by
# side in one run with hyperfine (medians of 40 runs each): `cpboot-vp --version` (start-up),
# a native and an emulated run of the longest bench scenario (bench/memory-ready-limits.toml,
# about 10^4 events, JSON Lines to /dev/null), and the executions per second of one worker of
# the differential fuzz target (and its time per run on the seeds alone). Prints a table with the
# ratios and the load average.
#
#   bench/speed.sh [COMMIT]          (default d22e0a8)
#
# COMMIT is built in a temporary git worktree (firmware, cpboot-vp, and the asan preset's
# differential_fuzz) and removed afterwards; SPEED_BASE_TREE=DIR takes a tree of COMMIT already
# built so instead. Build this tree first (scripts/build.sh, and the asan preset for the fuzz
# figure). SPEED_FUZZ=0 leaves the fuzz figure out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scenario=bench/memory-ready-limits.toml
commit=${1:-d22e0a8}
fuzz=${SPEED_FUZZ:-1}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
git rev-parse --verify --quiet "$commit^{commit}" >/dev/null || {
  echo "speed.sh: $commit is no commit" >&2
  exit 2
}
work=$(mktemp -d)
cleanup() {
  if [ -d "$work/base" ]; then git -C "$root" worktree remove --force "$work/base"; fi
  rm -rf "$work"
}
trap cleanup EXIT

tree=${SPEED_BASE_TREE:-}
if [ -z "$tree" ]; then
  echo "building $commit in $work/base ..." >&2
  git worktree add --detach "$work/base" "$commit" >/dev/null 2>&1
  tree=$work/base
  (
    cd "$tree"
    cmake --preset firmware >/dev/null && cmake --build --preset firmware -j "$jobs" >/dev/null
    cmake --preset host >/dev/null && cmake --build --preset host -j "$jobs" --target cpboot-vp >/dev/null
    if [ "$fuzz" = 1 ]; then
      cmake --preset asan >/dev/null && cmake --build --preset asan -j "$jobs" --target differential_fuzz >/dev/null
    fi
  ) >&2
fi
base=$tree/build/bin
now=$root/build/bin

median() { # hyperfine CSV: command, mean, stddev, median, ... (seconds); rows 2 and 3
  awk -F, -v t="$1" 'NR == 2 { b = $4 } NR == 3 { n = $4 }
    END { printf "| %s (ms) | %.2f | %.2f | %.2fx |\n", t, b * 1000, n * 1000, b / n }' "$2"
}
printf '| measure | %s | this tree | ratio |\n|---|---|---|---|\n' "$commit"
hyperfine -N --warmup 5 --runs 40 --export-csv "$work/version.csv" \
  "$base/cpboot-vp --version" "$now/cpboot-vp --version" >/dev/null
median "--version" "$work/version.csv"
for target in native emulated; do
  run() { echo "$1/cpboot-vp run $scenario --target $target --format jsonl --out /dev/null"; }
  hyperfine -N --warmup 5 --runs 40 --export-csv "$work/$target.csv" \
    "$(run "$base")" "$(run "$now")" >/dev/null
  median "$target run" "$work/$target.csv"
done

if [ "$fuzz" = 1 ]; then
  # One worker each, in turn, from the same seeds (the project's scenario files), for the same
  # number of runs: libFuzzer's own exec/s figure at the end.
  mkdir -p "$work/seeds"
  for f in scenarios/*.toml bench/*.toml; do cp "$f" "$work/seeds/${f//\//_}"; done
  execs() { # binary dir -> exec/s
    mkdir -p "$work/corpus-$2"
    (cd "$work" && timeout 600 "$1/fuzz/differential_fuzz" -runs=3000 -seed=1 -detect_leaks=0 \
      -max_len=4096 "$work/corpus-$2" "$work/seeds" 2>&1) |
      sed -n 's/.*DONE.*exec\/s: \([0-9]*\).*/\1/p' | tail -1
  }
  b=$(execs "$tree/build/asan/bin" base)
  n=$(execs "$root/build/asan/bin" now)
  awk -v b="$b" -v n="$n" 'BEGIN { printf "| fuzz (exec/s, 1 worker) | %d | %d | %.1fx |\n", b, n, n / b }'
  # The same inputs for both, without mutation: each seed three times in one process, the sum
  # of libFuzzer's "Executed ... in N ms" (the generator differs between commits, so the
  # mutated inputs above differ too).
  seeds=$(for _ in 1 2 3; do ls -d "$work"/seeds/*; done)
  fixed() { # binary dir -> ms per input
    # shellcheck disable=SC2086 # one argument per seed file
    timeout 600 "$1/fuzz/differential_fuzz" -detect_leaks=0 $seeds 2>&1 |
      awk '/^Executed/ { n++; t += $(NF - 1) } END { printf "%.1f", t / n }'
  }
  b=$(fixed "$tree/build/asan/bin")
  n=$(fixed "$root/build/asan/bin")
  awk -v b="$b" -v n="$n" 'BEGIN { printf "| fuzz (ms per seed run) | %.1f | %.1f | %.1fx |\n", b, n, b / n }'
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) processors)"
