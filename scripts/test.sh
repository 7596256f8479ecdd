#!/usr/bin/env bash
# Builds everything and runs every test: the host build's tests; the QEMU boots of the firmware
# (host build only); the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# (preset `asan`); a short run of each fuzz target; the fuzz targets as ClusterFuzzLite builds
# them; clang-format and clang-tidy; clang's static analyzer. Any finding fails.
#
# Each of these is a stage; a stage starts as soon as the stages it needs have passed, so
# independent stages run side by side. Each stage's output goes to build/stages/STAGE.log; a
# passing stage prints its summary line, a failing one its log. After the first failure no new
# stage starts; the running ones end, and the table of the stages' wall times is printed (also
# on success). Exit 1 when any stage failed.
# CPBOOT_JOBS (else CMAKE_BUILD_PARALLEL_LEVEL, else one per processor) is the number of jobs of
# each build and test stage; CPBOOT_FUZZ_SECONDS (default 15) the time of each fuzz target.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${CPBOOT_JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
if ! [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "test.sh: CPBOOT_JOBS must be a whole number from 1, not '$jobs'" >&2
  exit 2
fi
fuzz_seconds=${CPBOOT_FUZZ_SECONDS:-15}
export CPBOOT_JOBS=$jobs CMAKE_BUILD_PARALLEL_LEVEL=$jobs
logs=build/stages
mkdir -p "$logs"
rm -f "$logs"/*.log

# name | stages it needs (comma-separated) | command
stages=(
  "dependencies||bash scripts/install-deps.sh"
  "firmware build|dependencies|cmake --preset firmware >/dev/null && cmake --build --preset firmware -j $jobs"
  "host build|firmware build|cmake --preset host >/dev/null && cmake --build --preset host -j $jobs"
  "sanitizer build|firmware build|cmake --preset asan >/dev/null && cmake --build --preset asan -j $jobs"
  "host tests|host build|ctest --preset host -LE qemu -j $jobs"
  "QEMU boots|host build|ctest --preset host -L qemu --no-tests=error"
  "sanitizer tests|sanitizer build|ctest --preset asan -j $jobs"
  "fuzz runs|host build,sanitizer build|bash scripts/fuzz.sh $fuzz_seconds 1"
  "ClusterFuzzLite build|host build|CPBOOT_FIRMWARE_BUILT=1 bash .clusterfuzzlite/check.sh"
  "lint|sanitizer build|bash scripts/lint.sh"
  "analyzer|sanitizer build|bash scripts/analyze.sh"
)
declare -A state start took pid_of log_of # state: waiting, running, ok, FAILED, not run
names=()
for s in "${stages[@]}"; do
  n=${s%%|*}
  names+=("$n")
  state[$n]=waiting
  log_of[$n]=$logs/$(echo "$n" | tr 'A-Z ' 'a-z-').log
done
t0=$EPOCHREALTIME

elapsed() { # from START to now, in seconds with one decimal
  awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'
}
stop_all() { # a signal: the running stages' process groups end too
  for n in "${names[@]}"; do
    [ "${state[$n]}" != running ] || kill -- -"${pid_of[$n]}" 2>/dev/null
  done
  exit 130
}
trap stop_all INT TERM

failed=0
while :; do
  # Start every waiting stage whose stages have all passed, unless one has failed.
  if [ $failed -eq 0 ]; then
    for s in "${stages[@]}"; do
      n=${s%%|*} rest=${s#*|}
      needs=${rest%%|*} cmd=${rest#*|}
      [ "${state[$n]}" = waiting ] || continue
      ready=1
      IFS=, read -ra deps <<<"$needs"
      for d in "${deps[@]}"; do [ "${state[$d]}" = ok ] || ready=0; done
      [ $ready -eq 1 ] || continue
      start[$n]=$EPOCHREALTIME
      setsid bash -c "$cmd" </dev/null >"${log_of[$n]}" 2>&1 &
      pid_of[$n]=$!
      state[$n]=running
    done
  fi
  running=0
  for n in "${names[@]}"; do [ "${state[$n]}" != running ] || running=1; done
  [ $running -eq 1 ] || break
  wait -n -p done_pid
  rc=$?
  for n in "${names[@]}"; do
    [ "${state[$n]}" = running ] && [ "${pid_of[$n]}" = "$done_pid" ] || continue
    took[$n]=$(elapsed "${start[$n]}")
    if [ $rc -eq 0 ]; then
      state[$n]=ok
      summary=$(grep -E 'tests passed|tests failed out of|executions in|units \(|clang-format:|clusterfuzzlite:' \
        "${log_of[$n]}" | tail -4)
      echo "== $n: passed in ${took[$n]} s${summary:+$'\n'$summary}"
    else
      state[$n]=FAILED
      failed=1
      echo "== $n: FAILED (exit $rc) in ${took[$n]} s; ${log_of[$n]}, its last 300 lines:"
      tail -n 300 "${log_of[$n]}"
      echo "== end of $n"
    fi
  done
done

echo
printf '%-22s %9s  %s\n' stage seconds result
for n in "${names[@]}"; do
  case ${state[$n]} in
  waiting) printf '%-22s %9s  %s\n' "$n" - "not run" ;;
  *) printf '%-22s %9s  %s\n' "$n" "${took[$n]}" "${state[$n]}" ;;
  esac
done
printf '%-22s %9s  %s\n' "all (wall time)" "$(elapsed "$t0")" "$([ $failed -eq 0 ] && echo ok || echo FAILED)"
exit $failed
