#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ (built by the `asan` preset into build/asan/bin/fuzz).
#
#   scripts/fuzz.sh [SECONDS] [WORKERS] [TARGET...]
#
# Each target runs SECONDS (default 15) with WORKERS processes (default 1), starting from its
# corpus in build/fuzz/corpus/TARGET (kept between runs) and the seeds: the project's scenario
# files, the bad-scenario fixtures and the firmware image; for fv_fuzz, every volume of Debian's
# IA-32 OVMF image up to 1 MiB (unpacked by fv_seeds) and the project's firmware files. A finding is written to
# build/fuzz/findings/TARGET and fails the script (CPBOOT_FUZZ_DIR replaces build/fuzz). Prints executions, executions per second and
# corpus size of each target. The targets run side by side. The long run: scripts/fuzz.sh 1800 4
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
workers=${2:-1}
shift $(($# > 2 ? 2 : $#))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(scenario_parser_fuzz image_loader_fuzz differential_fuzz fv_fuzz)
ovmf=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
bad() {
  echo "fuzz.sh: $*" >&2
  exit 2
}
[[ $seconds =~ ^[1-9][0-9]{0,5}$ ]] || bad "SECONDS must be a whole number from 1, not '$seconds'"
[[ $workers =~ ^[1-9][0-9]?$ ]] || bad "WORKERS must be a whole number from 1 to 99, not '$workers'"
for t in "${targets[@]}"; do
  case $t in
  scenario_parser_fuzz | image_loader_fuzz | differential_fuzz | fv_fuzz) ;;
  *) bad "no fuzz target '$t' (scenario_parser_fuzz, image_loader_fuzz, differential_fuzz, fv_fuzz)" ;;
  esac
done
bin=build/asan/bin/fuzz
root=$(realpath -m "${CPBOOT_FUZZ_DIR:-build/fuzz}")
here=$PWD

seed() { # target, files...
  local dir=$root/seeds/$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  for f in "$@"; do
    cp "$f" "$dir/${f//\//_}" # named by their path: scenarios/ and bench/ share names
  done
}
# One target: seeds, the run, and its line of figures (in $root/logs/TARGET.result); exit 1 on a
# finding.
run() {
  local t=$1
  case $t in
  scenario_parser_fuzz) seed "$t" scenarios/*.toml bench/*.toml tests/vp/scenario/bad/*.toml ;;
  differential_fuzz) seed "$t" scenarios/*.toml bench/*.toml ;;
  image_loader_fuzz) seed "$t" build/bin/CoprocessorBootPei.efi ;;
  fv_fuzz)
    seed "$t" build/bin/CoprocessorBootPei.ffs build/bin/integration/CoprocessorBootConsumer.ffs
    [ ! -r "$ovmf" ] || "$bin/fv_seeds" "$root/seeds/$t" 1048576 "$ovmf"
    ;;
  esac
  local corpus=$root/corpus/$t findings=$root/findings/$t log=$root/logs/$t
  local max_len leaks dict runs secs crashed found size r f
  mkdir -p "$corpus" "$findings" "$log"
  rm -f "$log"/*.log
  # The differential target's runs are long and allocate much: leak checks (which repeat a
  # run) are left to the other two targets and to the sanitizer build's tests.
  max_len=4096 leaks=1 dict=scenario.dict
  [ "$t" = image_loader_fuzz ] && max_len=65536
  [ "$t" = differential_fuzz ] && leaks=0
  [ "$t" = fv_fuzz ] && max_len=1048576 dict=fv.dict
  # Any crash, sanitizer report, leak, timeout (-timeout) or out-of-memory (-rss_limit_mb, per
  # worker; ulimit -v does not suit ASan's shadow memory) stops a worker and is a finding.
  (
    cd "$log"
    timeout -k 10 $((seconds + 60)) "$here/$bin/$t" -max_total_time="$seconds" \
      -jobs="$workers" -workers="$workers" -max_len=$max_len -timeout=20 -rss_limit_mb=2048 \
      -detect_leaks=$leaks \
      -dict="$here/fuzz/$dict" -artifact_prefix="$findings/" \
      -print_final_stats=1 "$corpus" "$root/seeds/$t" >/dev/null 2>&1
  ) || true
  runs=0 secs=0 crashed=0
  for f in "$log"/*.log; do
    [ -e "$f" ] || continue
    r=$(sed -n 's/^stat::number_of_executed_units: *//p' "$f" | tail -1)
    runs=$((runs + ${r:-0}))
    if grep -qE '^==[0-9]+==ERROR|^SUMMARY: |FINDING:|deadly signal|-timeout' "$f"; then
      crashed=1
    fi
  done
  found=$(find "$findings" -type f | wc -l)
  [ "$crashed" -eq 0 ] || [ "$found" -gt 0 ] || found=1
  size=$(find "$corpus" -type f | wc -l)
  {
    printf '%-22s %10d executions in %ds (%d/s, %d worker(s)), corpus %d, findings %d\n' \
      "$t" "$runs" "$seconds" $((runs / seconds)) "$workers" "$size" "$found"
    [ "$found" -eq 0 ] || echo "  see $findings and $log"
  } >"$log.result"
  [ "$found" -eq 0 ]
}

# The targets side by side, each with its own corpus, seeds and logs; their lines in order.
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$root/logs"
  rm -f "$root/logs/$t.result"
  run "$t" &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
  cat "$root/logs/${targets[$i]}.result" 2>/dev/null || {
    echo "${targets[$i]}: no result" >&2
    status=1
  }
done
exit $status
