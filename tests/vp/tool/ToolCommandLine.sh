#!/usr/bin/env bash
# The command line as Unix tools behave, and what the tool adds around a run: usage errors exit 2
# with one line, --version and --help exit 0, "-" reads standard input, a failing run keeps its
# trace and ends it with a fault event, an emulated run loads no library of its own, check and
# diff report with their exit codes.
set -u
bin=$1
src=$2
tool=$bin/cpboot-vp
image=$bin/CoprocessorBootPei.efi
scenario=$src/scenarios/boot-per-pin-gpio.toml
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail
checked=0

# expect RC STDOUT-LINES STDERR-LINES COMMAND... (a count of -1 accepts any)
expect() {
  local rc=$1 outLines=$2 errLines=$3 got o e
  shift 3
  checked=$((checked + 1))
  "$@" >"$work/out" 2>"$work/err"
  got=$?
  o=$(wc -l <"$work/out")
  e=$(wc -l <"$work/err")
  if [ "$got" -ne "$rc" ] || { [ "$outLines" -ge 0 ] && [ "$o" -ne "$outLines" ]; } ||
     { [ "$errLines" -ge 0 ] && [ "$e" -ne "$errLines" ]; }; then
    fail "$*: exit $got (want $rc), $o stdout lines (want $outLines), $e stderr lines (want" \
      "$errLines): $(head -c 300 "$work/err")"
  fi
}

# Usage errors: exit 2, nothing on stdout, one line on stderr.
expect 2 0 1 "$tool"
expect 2 0 1 "$tool" frobnicate
grep -q "unknown subcommand frobnicate" "$work/err" || fail "a misspelt subcommand is not named: $(cat "$work/err")"
expect 2 0 1 "$tool" run
expect 2 0 1 "$tool" run "$scenario" --format xml
expect 2 0 1 "$tool" run "$scenario" --target arm
expect 2 0 1 "$tool" run "$scenario" --bogus
expect 2 0 1 "$tool" run "$scenario" --only io,wires
expect 2 0 1 "$tool" run "$scenario" --out
expect 2 0 1 "$tool" run "$scenario" --reg CP_NOTHING
expect 2 0 1 "$tool" run "$scenario" --reg 0x
expect 2 0 1 "$tool" run "$scenario" --reg 0x100000000
expect 2 0 1 "$tool" run "$scenario" --reg 0xFED7004G
expect 2 0 1 "$tool" check
expect 2 0 1 "$tool" diff "$scenario"
expect 2 0 1 "$tool" report --bogus
expect 2 0 1 "$tool" report
# --version and --help.
expect 0 1 0 "$tool" --version
grep -q '^cpboot-vp [0-9]' "$work/out" || fail "--version prints: $(cat "$work/out")"
expect 0 -1 0 "$tool" --help
expect 0 -1 0 "$tool" run --help
expect 0 -1 0 "$tool" report --help
# The report finds the image as cpboot-vp does: beside the program, whatever the directory.
expect 0 -1 0 env -C "$work" "$tool" report "$scenario"
grep -q "^  $image " "$work/out" || fail "the report's default image: $(head -n 3 "$work/out")"
expect 0 -1 0 "$tool" report --image "$image" "$scenario"

# The text trace's header, and --reg.
expect 0 -1 0 "$tool" run "$scenario" --image "$image"
sha=$(sha256sum "$image" | cut -d' ' -f1)
head -n 4 "$work/out" | tr '\n' '|' | grep -q "^# cpboot-vp [0-9.]*|# target   emulated|# image    $image (sha256 $sha)|# scenario $scenario|$" ||
  fail "text header: $(head -n 4 "$work/out")"
expect 0 -1 0 "$tool" run "$scenario" --reg CP_STATUS --reg GPIO+0x60
grep -E '^t=.* (io|mem)  ' "$work/out" | grep -Evq ' (CP_STATUS|GPIO\+0x60 .*) ' &&
  fail "--reg shows other registers"
grep -q ' mem   r32 E00B0040 CP_STATUS ' "$work/out" || fail "--reg CP_STATUS shows none"
# --reg by address (a memory address or a port) and by a name in any case.
for sel in "0xfed70044 --reg 0xCF9" "db_status --reg reset_control"; do
  expect 0 -1 0 "$tool" run "$src/scenarios/global-reset-per-pin-gpio.toml" --reg $sel
  grep -E '^t=.* (io|mem)  ' "$work/out" | grep -Evq ' (DB_STATUS|RESET_CONTROL) ' &&
    fail "--reg $sel shows other registers"
  grep -q ' io    w8  0CF9 RESET_CONTROL ' "$work/out" || fail "--reg $sel shows no reset"
done

# "-" is standard input, for run and check alike.
checked=$((checked + 1))
"$tool" run "$scenario" --format jsonl >"$work/file.jsonl"
"$tool" run - --format jsonl <"$scenario" >"$work/stdin.jsonl"
cmp -s "$work/file.jsonl" "$work/stdin.jsonl" || fail "run - differs from run FILE"
expect 0 0 0 "$tool" check - <"$scenario"
printf '[platform\n' >"$work/broken.toml"
expect 2 0 1 "$tool" run - <"$work/broken.toml"
grep -q '^<stdin>:1:' "$work/err" || fail "stdin errors name <stdin>: $(cat "$work/err")"

# A run that fails: the image's entry point made an undefined instruction (ud2). Exit 1, the
# trace up to the fault, then the fault event naming the call and the EIP; one line on stderr.
pe=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
entry=$(od -An -tu4 -j$((pe + 40)) -N4 "$image" | tr -d ' ')
optSize=$(od -An -tu2 -j$((pe + 20)) -N2 "$image" | tr -d ' ')
section=$((pe + 24 + optSize)) # the first section: .text
va=$(od -An -tu4 -j$((section + 12)) -N4 "$image" | tr -d ' ')
raw=$(od -An -tu4 -j$((section + 20)) -N4 "$image" | tr -d ' ')
cp "$image" "$work/ud2.efi"
printf '\x0f\x0b' | dd of="$work/ud2.efi" bs=1 seek=$((entry - va + raw)) conv=notrunc status=none
expect 1 2 1 "$tool" run "$scenario" --image "$work/ud2.efi" --format jsonl
tail -n1 "$work/out" | grep -Eq '^\{"ev":"fault","t_us":0,"what":"[^"]*emulator fault[^"]*","fn":"CoprocessorBootPeiEntry","eip":[0-9]+\}$' ||
  fail "fault event: $(tail -n1 "$work/out")"
expect 1 -1 1 "$tool" run "$scenario" --image "$work/ud2.efi"
grep -q 'fault: .*emulator fault' "$work/out" || fail "text summary names the fault"

# The emulator is linked in: an emulated run loads no library that a native run does not.
checked=$((checked + 1))
for target in native emulated; do
  LD_DEBUG=libs "$tool" run "$scenario" --target $target --out /dev/null 2>&1 >/dev/null |
    sed -n 's/.*calling init: //p' | sort >"$work/libs-$target"
done
grep -q libc "$work/libs-native" || fail "no libraries seen: $(cat "$work/libs-native")"
cmp -s "$work/libs-native" "$work/libs-emulated" ||
  fail "an emulated run loads more: $(diff "$work/libs-native" "$work/libs-emulated" | tr '\n' ' ')"

# check: one line per finding (exit 1), clean files exit 0, malformed ones 2; run warns alike.
mistakes=$src/tests/vp/check/mistakes.toml
expect 1 -1 0 "$tool" check "$mistakes"
sed "s|^FILE|$mistakes|" "$src/tests/vp/check/mistakes.expected" >"$work/want"
cmp -s "$work/out" "$work/want" || fail "check findings: $(diff "$work/want" "$work/out")"
expect 0 -1 -1 "$tool" run "$mistakes" --target native --format jsonl
sed 's|^|warning: |' "$work/want" | cmp -s - "$work/err" || fail "run warnings: $(cat "$work/err")"
expect 0 0 0 "$tool" check "$src"/scenarios/*.toml
expect 2 0 1 "$tool" check "$work/broken.toml"

# diff: equal traces exit 0 silently; the first difference with context exits 1.
expect 0 0 0 "$tool" diff "$work/file.jsonl" "$work/stdin.jsonl"
sed '5s/"t_us":0/"t_us":1/' "$work/file.jsonl" >"$work/changed.jsonl"
expect 1 -1 0 "$tool" diff "$work/file.jsonl" "$work/changed.jsonl"
grep -q 'differ at event 5:' "$work/out" && grep -q '^- 5 ' "$work/out" && grep -q '^+ 5 ' "$work/out" &&
  grep -q '^  4 ' "$work/out" || fail "diff output: $(cat "$work/out")"
grep -Eq '^[-+] 5  t= +[0-9]+us  [a-z]' "$work/out" || fail "diff does not show text lines: $(cat "$work/out")"
head -n 3 "$work/file.jsonl" >"$work/short.jsonl"
expect 1 -1 0 "$tool" diff "$work/file.jsonl" "$work/short.jsonl"
expect 2 0 1 "$tool" diff "$work/file.jsonl" "$scenario"
# ... and a hostile line is one error line, never a crash: 200,000 levels of nesting, a NUL byte
# after the event (tests/vp/trace/TraceDiffTest.cpp has the table of lines).
{ printf '{"ev":"x","a":'; printf '[%.0s' $(seq 200000); printf ']%.0s' $(seq 200000); echo '}'; } \
  >"$work/deep.jsonl"
expect 2 0 1 "$tool" diff "$work/deep.jsonl" "$work/deep.jsonl"
grep -q '^.*deep.jsonl:1: arrays and objects nested deeper than 64 levels' "$work/err" ||
  fail "diff of deep nesting: $(cat "$work/err")"
printf '{"ev":"end"}\0{"ev":"x"}\n' >"$work/nul.jsonl"
echo '{"ev":"end"}' >"$work/end.jsonl"
expect 2 0 1 "$tool" diff "$work/end.jsonl" "$work/nul.jsonl"

echo "$((checked - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
