#!/usr/bin/env bash
# Whole-process speed of cpboot-vp on the longest bench scenario (bench/memory-ready-limits.toml,
# about 10^4 events), this tree's build against another build measured side by side in one run,
# with hyperfine: mean times and ratios per target.
#
#   bench/speed.sh [BASE_BIN_DIR]
#
# BASE_BIN_DIR holds the other build's cpboot-vp and CoprocessorBootPei.efi. Without it the
# tree as it was before the streaming trace (commit 1ca54fe) is built in a temporary git worktree
# and removed afterwards. Build this tree first (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scenario=bench/memory-ready-limits.toml
base=${1:-}
work=$(mktemp -d)
cleanup() {
  if [ -d "$work/landed" ]; then git -C "$root" worktree remove --force "$work/landed"; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "$base" ]; then
  echo "building 1ca54fe in $work/landed ..." >&2
  git worktree add --detach "$work/landed" 1ca54fe >/dev/null 2>&1
  (cd "$work/landed" && cmake --preset firmware >/dev/null && cmake --build --preset firmware >/dev/null &&
    cmake --preset host >/dev/null && cmake --build --preset host --target cpboot-vp >/dev/null) >&2
  base=$work/landed/build/bin
fi

printf '| target | before (ms) | now (ms) | ratio |\n|---|---|---|---|\n'
for target in native emulated; do
  run() { echo "$1/cpboot-vp run $scenario --target $target --format jsonl --out /dev/null"; }
  hyperfine -N --warmup 5 --runs 40 --export-csv "$work/$target.csv" \
    "$(run "$base")" "$(run "$root/build/bin")" >/dev/null
  # CSV rows: command, mean, stddev, median, user, system, min, max (seconds)
  awk -F, -v t="$target" 'NR == 2 { b = $2 } NR == 3 { n = $2 }
    END { printf "| %s | %.1f | %.1f | %.1fx |\n", t, b * 1000, n * 1000, b / n }' "$work/$target.csv"
done
