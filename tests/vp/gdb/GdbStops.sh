#!/usr/bin/env bash
# Drives GDB in batch mode against `cpboot-vp run --gdb 0` and the debug image for the stops past
# breakpoints: a watchpoint on a device register and a read watchpoint on RAM with GDB's defaults
# (hardware watchpoints), `monitor` stops on the bus (a port, a named register, the reset) with
# their list and deletion, and reverse execution (reverse-stepi, reverse-continue to the last
# write of CP_HOST_MESSAGE from the reset, reverse-step, reverse-finish, and forward again to the
# run's own end). Each session's transcript is printed with -v, or when a check fails.
set -u
tool=$1
image=$2
source_dir=$3
verbose=${4:-}
gdb=${GDB:-$(command -v gdb || command -v gdb-multiarch)}
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail, start_gdb_server, gdb_session
sessions=0

# session SCENARIO GDB-ARGS...: runs the scenario under GDB; the transcript in $out, the exit
# status of cpboot-vp in $rc.
session() {
  local scenario=$1
  shift
  sessions=$((sessions + 1))
  rm -f "$work"/*
  start_gdb_server "$tool" "$source_dir/$scenario" --image "$image" --out "$work/trace.txt"
  gdb_session "$gdb" "$image" "$@"
}

# done CHECKS-FAILED-BEFORE: prints the transcript when asked or when this session failed.
show() {
  if [ -n "$verbose" ] || [ "$fails" -ne "$1" ]; then
    echo "--- $subject:"
    echo "$out"
  fi
}

# A watchpoint on CP_HOST_MESSAGE (device memory, 0:22.0 at 0x4C in ECAM) with GDB's defaults:
# it stops after the memory-ready message is written, with the value written.
subject="watch on a device register"
before=$fails
session scenarios/boot-per-pin-gpio.toml -ex 'watch *(unsigned *)0xE00B004C' -ex continue \
  -ex 'bt 3' -ex continue
grep -q "^Hardware watchpoint 1: \*(unsigned \*)0xE00B004C$" <<<"$out" || fail "no hardware watchpoint"
grep -q "^New value = 268437504$" <<<"$out" || fail "no stop with the message 0x10000800 written"
grep -q "^#[12] .* in NotifyMemoryReady " <<<"$out" || fail "the write was not NotifyMemoryReady's"
grep -q "exited normally" <<<"$out" || fail "the run did not end"
[ "$rc" -eq 0 ] || fail "cpboot-vp exit $rc"
show "$before"

# A read watchpoint on RAM: the wait reads the Stall PPI's function pointer to call it.
subject="rwatch on RAM"
before=$fails
session scenarios/boot-per-pin-gpio.toml -ex 'break StallFor' -ex continue \
  -ex 'rwatch -l StallPpi->Stall' -ex 'delete 1' -ex continue -ex 'bt 1' -ex delete -ex continue
grep -q "^Hardware read watchpoint 2: -location StallPpi->Stall$" <<<"$out" || fail "no read watchpoint"
grep -q "^Value = (EFI_STATUS (\*)(.*)) 0xffffe0[0-9a-f]*$" <<<"$out" || fail "no stop on the read of Stall"
grep -q "^#0  0x[0-9a-f]* in StallFor " <<<"$out" || fail "the read was not StallFor's"
grep -q "exited normally" <<<"$out" || fail "the run did not end"
show "$before"

# monitor stops on the bus: the reset control port, a named register, the reset itself; listed,
# one deleted, and bad commands refused with one line.
subject="monitor stops"
before=$fails
session scenarios/memory-ready-cold-reset.toml -ex 'monitor break io 0xCF9 w' \
  -ex 'monitor break CP_HOST_MESSAGE w' -ex 'monitor break reset' -ex 'monitor break' \
  -ex 'monitor break io 0x10000' -ex 'monitor break NO_SUCH_REGISTER' -ex continue \
  -ex 'monitor delete 2' -ex continue -ex 'bt 2' -ex continue -ex continue
grep -q "^bus stop 3: reset$" <<<"$out" || fail "the list of bus stops"
grep -q "^break io needs a port from 0 to 0xFFFF" <<<"$out" || fail "a port too large was not refused"
grep -q "^no register named 'NO_SUCH_REGISTER'" <<<"$out" || fail "an unknown name was not refused"
grep -q "^cpboot-vp: bus stop 2: CP_HOST_MESSAGE write: mem write 0xE00B004C = 0x12000000 (CP_HOST_MESSAGE)$" <<<"$out" ||
  fail "no stop on the write of CP_HOST_MESSAGE"
grep -q "^cpboot-vp: bus stop 1: io 0xCF9 write: io write 0xCF9 = 0xE (RESET_CONTROL)$" <<<"$out" ||
  fail "no stop on the write to 0xCF9"
grep -q "^#1 .* in ResetPlatform " <<<"$out" || fail "the write to 0xCF9 was not ResetPlatform's"
grep -q "^cpboot-vp: bus stop 3: reset: a cold reset takes effect$" <<<"$out" || fail "no stop at the reset"
grep -q "^cpboot-vp: platform reset (cold)$" <<<"$out" || fail "the run did not end in the reset"
[ "$rc" -eq 0 ] || fail "cpboot-vp exit $rc"
show "$before"

# Reverse execution: from the stop at the reset's port write, reverse-stepi goes to the start of
# that instruction, then back over the one before; reverse-continue stops at the last write of
# CP_HOST_MESSAGE (its watchpoint, hit going backwards: before the storing instruction, the old
# value 0); continue forward hits it again and reaches the reset.
subject="reverse-continue to the last write"
before=$fails
session scenarios/memory-ready-cold-reset.toml -ex 'monitor break io 0xCF9 w' -ex continue \
  -ex 'printf "AT=%#x\n", $pc' -ex reverse-stepi -ex 'printf "R1=%#x\n", $pc' -ex reverse-stepi \
  -ex 'printf "R2=%#x\n", $pc' -ex 'watch *(unsigned *)0xE00B004C' -ex reverse-continue \
  -ex 'bt 3' -ex reverse-continue -ex continue -ex continue -ex continue
at=$(sed -n 's/^AT=//p' <<<"$out")
[ -n "$at" ] && grep -qx "R1=$at" <<<"$out" || fail "reverse-stepi from the port write left its instruction"
r2=$(sed -n 's/^R2=//p' <<<"$out")
[ -n "$r2" ] && [ "$r2" != "$at" ] || fail "the second reverse-stepi did not go back an instruction"
grep -q "^Old value = 301989888$" <<<"$out" && grep -q "^New value = 0$" <<<"$out" ||
  fail "reverse-continue did not stop at the write of the message 0x12000000"
grep -q "^#[12] .* in NotifyMemoryReady " <<<"$out" || fail "the write was not NotifyMemoryReady's"
grep -q "^No more reverse-execution history\.$" <<<"$out" || fail "no start of the history"
grep -q "^cpboot-vp: platform reset (cold)$" <<<"$out" || fail "forward again, the run did not reach its reset"
[ "$rc" -eq 0 ] || fail "cpboot-vp exit $rc"
# The replays trace nothing, and leave the run as it was: its trace is that of a run without a
# debugger.
"$tool" run "$source_dir/scenarios/memory-ready-cold-reset.toml" --image "$image" \
  --out "$work/plain.txt" 2>/dev/null
cmp -s "$work/plain.txt" "$work/trace.txt" ||
  fail "the trace differs from a run's without a debugger: $(diff "$work/plain.txt" "$work/trace.txt" | head -5)"
show "$before"

# reverse-next over a call, reverse-step back into the callee of the line before, reverse-finish
# out of it to its call, then on to the end.
subject="reverse-next, reverse-step, reverse-finish"
before=$fails
session scenarios/boot-per-pin-gpio.toml -ex 'break NotifyMemoryReady' -ex continue -ex next \
  -ex next -ex reverse-next -ex reverse-step -ex reverse-finish \
  -ex 'bt 1' -ex 'info line *$pc' -ex delete -ex continue
grep -q "^109	" <<<"$out" || fail "next did not reach line 109"
[ "$(grep -c "^107	" <<<"$out")" -eq 2 ] || fail "reverse-next did not come back to line 107"
grep -q "^0x[0-9a-f]* in LocatePpiOrNull " <<<"$out" || fail "reverse-step did not go back into the callee"
grep -q "^#0  0x[0-9a-f]* in NotifyMemoryReady " <<<"$out" &&
  grep -q '^Line 106 of ".*NotifyMemoryReady.cpp"' <<<"$out" ||
  fail "reverse-finish did not come back to the call on line 106"
grep -q "exited normally" <<<"$out" || fail "the run did not end"
[ "$rc" -eq 0 ] || fail "cpboot-vp exit $rc"
show "$before"

# Leaving from the past: detach lets the run go on to its end, kill ends it as a failure.
subject="detach in the past"
before=$fails
session scenarios/boot-per-pin-gpio.toml -ex 'break NotifyMemoryReady' -ex continue -ex reverse-stepi \
  -ex detach
[ "$rc" -eq 0 ] && tail -1 "$work/trace.txt" | grep -q "ended  *done" || fail "exit $rc, the run did not end"
show "$before"
subject="kill in the past"
before=$fails
session scenarios/boot-per-pin-gpio.toml -ex 'break NotifyMemoryReady' -ex continue -ex reverse-stepi \
  -ex kill
[ "$rc" -eq 1 ] && grep -qx "cpboot-vp: the debugger ended the run" "$work/stderr" ||
  fail "exit $rc, stderr: $(cat "$work/stderr")"
show "$before"

# info locals in every service, each stopped by its plain name, and a step into its first callee.
subject="info locals in every service"
before=$fails
session scenarios/boot-per-pin-gpio.toml -ex 'break WaitForCoprocessorReady' \
  -ex 'break CheckCoprocessorBootStatus' -ex 'break NotifyMemoryReady' -ex continue -ex 'info locals' \
  -ex continue -ex 'info locals' -ex continue -ex 'info locals' -ex continue
for want in "^Readiness = " "^BootStatus = " "^Policy = "; do
  grep -q "$want" <<<"$out" || fail "info locals showed no ${want#^}"
done
grep -q "No symbol table\|No frame selected" <<<"$out" && fail "info locals failed"
grep -q "exited normally" <<<"$out" || fail "the run did not end"
show "$before"
subject="info locals and step in PerformCoprocessorAction"
before=$fails
session scenarios/global-reset-per-pin-gpio.toml -ex 'break PerformCoprocessorAction' -ex continue \
  -ex 'info locals' -ex 'info args' -ex step -ex 'info locals' -ex continue
grep -q "^Breakpoint 1, PerformCoprocessorAction (" <<<"$out" || fail "no stop in PerformCoprocessorAction"
grep -q "^Action = 6 " <<<"$out" || fail "info args did not show the action"
grep -q "^ResetPlatform (ResetType=6 " <<<"$out" || fail "step did not enter ResetPlatform"
grep -q "^LookupStatus = " <<<"$out" || fail "info locals showed nothing in ResetPlatform"
grep -q "^cpboot-vp: platform reset (global)$" <<<"$out" || fail "the run did not end in the reset"
show "$before"

[ "$fails" -eq 0 ] && echo "gdb stop sessions: $sessions passed"
exit $((fails != 0))
