#!/usr/bin/env bash
# The pictures through the tool: VCD that GTKWave's vcd2fst converts, with the register, its access
# counter, seq, flag, stall, timeouts, service and reset signals; Perfetto JSON; `plot` writing PNG and SVG, and refusing a picture
# name of another kind or a bad scenario with exit 2 and one line.
set -u
tool=$1
src=$2
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail

# scenario | a register it polls | the reset signal's last value
for c in "scenarios/boot-per-pin-gpio.toml|CP_READINESS|0" \
         "bench/wait-ready-timeout.toml|CP_READINESS|0" \
         "scenarios/memory-ready-cold-reset.toml|CP_STATUS|1"; do
  IFS='|' read -r scen reg reset <<<"$c"
  "$tool" run "$src/$scen" --format vcd --out "$work/t.vcd" || fail "$scen: vcd exit $?"
  vcd2fst "$work/t.vcd" "$work/t.fst" >/dev/null 2>&1 || fail "$scen: vcd2fst refused the dump"
  fst2vcd "$work/t.fst" >"$work/back.vcd" 2>/dev/null || fail "$scen: fst2vcd"
  for sig in "$reg" "${reg}_accesses" seq IF stall timeouts service reset; do
    grep -q "^\$var .* $sig \$end" "$work/back.vcd" || fail "$scen: no signal $sig"
  done
  id=$(sed -n 's/^\$var wire 1 \([^ ]*\) reset \$end/\1/p' "$work/back.vcd")
  last=$(grep -E "^[01]$(printf '%s' "$id" | sed 's/[]\/$*.^[]/\\&/g')\$" "$work/back.vcd" | tail -1)
  [ "${last:0:1}" = "$reset" ] || fail "$scen: reset ends as '${last:0:1}', not $reset"

  "$tool" run "$src/$scen" --format perfetto --out "$work/t.json" || fail "$scen: perfetto exit $?"
  head -c 40 "$work/t.json" | grep -q '^{"displayTimeUnit":"ms","traceEvents":\[' ||
    fail "$scen: perfetto does not start as a trace-event document"
done

for ext in png svg; do
  "$tool" plot "$src/scenarios/boot-per-pin-gpio.toml" -o "$work/p.$ext" || fail "plot $ext: exit $?"
done
head -c 8 "$work/p.png" | od -An -tx1 | grep -q "89 50 4e 47 0d 0a 1a 0a" || fail "plot: not a PNG"
head -c 5 "$work/p.svg" | grep -q '<?xml' || fail "plot: not an SVG"
grep -q '<text [^>]*>NotifyMemoryReady = EFI_SUCCESS</text>' "$work/p.svg" ||
  fail "plot: the SVG has no <text> of the calls"

refused() { # what, then the arguments of `cpboot-vp plot`
  local what=$1 err rc
  shift
  "$tool" plot "$@" >"$work/out" 2>"$work/err"
  rc=$?
  err=$(cat "$work/err")
  if [ "$rc" -ne 2 ] || [ -s "$work/out" ] || [ "$(wc -l <"$work/err")" -ne 1 ]; then
    fail "plot $what: exit $rc, stderr: $err"
  fi
}
refused "to a .jpg" "$src/scenarios/boot-per-pin-gpio.toml" -o "$work/p.jpg"
refused "of a bad scenario" "$src/tests/vp/scenario/bad/absent_malformed.toml" -o "$work/p.png"
refused "without -o" "$src/scenarios/boot-per-pin-gpio.toml"

[ "$fails" -eq 0 ] && echo "pictures through the tool: passed"
exit $((fails != 0))
