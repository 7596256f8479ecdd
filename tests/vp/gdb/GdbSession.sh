#!/usr/bin/env bash
# Drives GDB in batch mode against `cpboot-vp run --gdb 0` and the debug image, one session per
# case: stop before the entry point, break in a service by name, continue, check EIP and a
# register, step into the first callee, finish twice (out of the callee, out of the service, with
# the service's result), continue to the end of the run (the program's exit). And --gdb on the
# native target refused. And 300 single steps through the readiness wait, none of which stops in
# the host side. And every function of the debug image by its plain name (info functions, break).
set -u
tool=$1
image=$2
source_dir=$3
gdb=${GDB:-$(command -v gdb || command -v gdb-multiarch)}
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail, start_gdb_server, gdb_session

# scenario | service to break in | callee that its first line steps into | its result | the
# message of the end of the run
cases=(
  "scenarios/boot-per-pin-gpio.toml|WaitForCoprocessorReady|PcieConfigAddress|5|end of the run"
  "bench/wait-ready-timeout.toml|WaitForCoprocessorReady|PcieConfigAddress|0|end of the run"
  "scenarios/memory-ready-cold-reset.toml|NotifyMemoryReady|-|-|platform reset (cold)"
)

for c in "${cases[@]}"; do
  IFS='|' read -r subject fn callee result ending <<<"$c"
  rm -f "$work"/*
  start_gdb_server "$tool" "$source_dir/$subject" --image "$image" --format jsonl \
    --out "$work/trace.jsonl"
  if [ -z "$gdb_port" ]; then
    fail "no port on stderr: $(cat "$work/stderr")"
    kill "$server_pid" 2>/dev/null
    server_pid=
    continue
  fi
  steps=(-ex "break $fn" -ex continue -ex 'printf "EIP=%#x\n", $eip'
         -ex 'printf "RET=%#x\n", *(unsigned *)($ebp + 4)')
  if [ "$result" != - ]; then
    steps+=(-ex step -ex finish -ex finish)
  fi
  steps+=(-ex continue)
  gdb_session "$gdb" "$image" "${steps[@]}"

  bp=$(sed -n "s/^Breakpoint 1 at \(0x[0-9a-f]*\): file .*/\1/p" <<<"$out")
  [ -n "$bp" ] || fail "no breakpoint set on $fn"
  grep -q "^Breakpoint 1, $fn (" <<<"$out" || fail "did not stop in $fn"
  grep -qx "EIP=$bp" <<<"$out" || fail "EIP is not the breakpoint's address $bp"
  # the service was called by the harness: its frame's return address is the harness's
  grep -qx "RET=0xffffe800" <<<"$out" || fail "the return address above EBP is not the harness's"
  if [ "$result" != - ]; then
    grep -q "^$callee (" <<<"$out" || fail "step did not enter $callee"
    grep -q "^Value returned is \$[0-9]* = $result\$" <<<"$out" || fail "$fn did not return $result"
  fi
  grep -q "^cpboot-vp: $ending\$" <<<"$out" || fail "no '$ending' from the target"
  grep -q "exited normally" <<<"$out" || fail "the run's end was not the program's exit"
  [ "$rc" -eq 0 ] || fail "cpboot-vp exit $rc"
  tail -1 "$work/trace.jsonl" | grep -q '"ev":"end"' || fail "the trace has no end"
  [ "$fails" -eq 0 ] || { echo "--- gdb:"; echo "$out"; echo "--- cpboot-vp:"; cat "$work/stderr"; }
done

# Single steps from the start of the readiness wait through its first polls: a call into the
# host side (LocatePpi, Stall) is one step from the call to the instruction after it, so no step
# ever stops on the host-function page (0xFFFFE000 up to the harness's return address).
subject="stepi across host calls"
rm -f "$work"/* # else the port read below may be the last case's, from its stderr file
start_gdb_server "$tool" "$source_dir/scenarios/boot-per-pin-gpio.toml" --image "$image" \
  --out "$work/trace.txt"
cat >"$work/steps.gdb" <<'GDB'
set $n = 0
set $inhost = 0
set $calls = 0
while $n < 300
  set $before = $pc
  stepi
  if $pc >= 0xffffe000 && $pc < 0xffffe800
    set $inhost = $inhost + 1
  end
  if *(unsigned char *)$before == 0xff && $pc != $before
    set $calls = $calls + 1
  end
  set $n = $n + 1
end
printf "INHOST=%d INDIRECT=%d\n", $inhost, $calls
GDB
gdb_session "$gdb" "$image" -ex 'break WaitForCoprocessorReady' -ex continue \
  -ex "source $work/steps.gdb" -ex 'delete' -ex continue
grep -q "^INHOST=0 INDIRECT=[1-9]" "$work/gdb.out" ||
  fail "a step stopped in the host side, or none crossed a call through a pointer: $(grep INHOST "$work/gdb.out")"
grep -q "exited normally" "$work/gdb.out" || fail "the run did not end after the steps"
[ "$rc" -eq 0 ] || fail "cpboot-vp exit $rc"

# Every function of the debug image by its plain name: `info functions` lists no mangled name and
# no warning, and a breakpoint goes on a service and on a hardware primitive by name.
subject="plain names"
timeout 120 "$gdb" -nx -batch -ex 'info functions' -ex 'break PerformCoprocessorAction' \
  -ex 'break MemRead32' -ex 'break DoorbellExchange' "$image" >"$work/gdb.out" 2>&1
grep -qi "warning\|error\|?.*@@" "$work/gdb.out" && fail "$(grep -i -m3 "warning\|error\|@@" "$work/gdb.out")"
for fn in PerformCoprocessorAction MemRead32 NotifyMemoryReady PortWrite8; do
  grep -q "[ *]$fn(" "$work/gdb.out" || fail "info functions does not list $fn"
done
[ "$(grep -c "^Breakpoint [1-3] at 0x[0-9a-f]*: file .*, line [0-9]*\.$" "$work/gdb.out")" -eq 3 ] ||
  fail "a breakpoint by plain name was not set: $(grep -v "^[0-9]*:" "$work/gdb.out" | tail -4)"

# The native target has no image to debug: a usage error.
subject="--gdb on the native target"
"$tool" run "$source_dir/scenarios/boot-per-pin-gpio.toml" --target native --gdb 0 \
  >"$work/out" 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] && [ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] ||
  fail "exit $rc, stderr: $(cat "$work/err")"

[ "$fails" -eq 0 ] && echo "gdb sessions: ${#cases[@]} passed"
exit $((fails != 0))
