#!/usr/bin/env bash
# The pictures of a long run: 990 readiness waits, each at its limit (CP_READINESS never ready,
# 5000 Stalls a wait, 4.95 million Stalls and 5 million reads in all). Writes the scenario into a
# temporary directory, then makes each picture of it with `/usr/bin/time -v` and prints its peak
# resident memory, wall time and size: Perfetto and VCD (`cpboot-vp run --format`), the plot as
# PNG and as SVG. A figure, not a test.
#
#   bash bench/pictures-long-run.sh [BIN_DIR]      (default: build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scenario=$work/wait-ready-990.toml
{
  echo '# WaitForCoprocessorReady 990 times; CP_READINESS never ready: every wait at its limit.'
  printf '[[reg]]\npci = "0:22.0"\noffset = 0x44\nvalue = 0\n'
  for _ in $(seq 990); do printf '\n[[call]]\nfn = "WaitForCoprocessorReady"\n'; done
} >"$scenario"

measure() { # name, output file, command...
  local name=$1 out=$2 rc
  shift 2
  rc=0
  (ulimit -v 16000000 && timeout 900 /usr/bin/time -v "$@") >/dev/null 2>"$work/time" || rc=$?
  printf '%-9s exit %d  peak RSS %7d KiB  wall %8s  %11s bytes\n' "$name" "$rc" \
    "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")" \
    "$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")" \
    "$(stat -c %s "$out" 2>/dev/null || echo none)"
  rm -f "$out"
}
measure perfetto "$work/t.json" "$bin/cpboot-vp" run "$scenario" --format perfetto --out "$work/t.json"
measure vcd "$work/t.vcd" "$bin/cpboot-vp" run "$scenario" --format vcd --out "$work/t.vcd"
measure png "$work/p.png" "$bin/cpboot-vp" plot "$scenario" -o "$work/p.png"
measure svg "$work/p.svg" "$bin/cpboot-vp" plot "$scenario" -o "$work/p.svg"
