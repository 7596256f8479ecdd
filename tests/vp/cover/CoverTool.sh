#!/usr/bin/env bash
# `cpboot-vp cover` over the project's scenarios: the tracefile has the module's functions, lines
# hit, BRDA lines and only source paths that exist, and genhtml renders it. Then hostile input:
# each refusal exits 2 with one line on stderr, writes nothing, and leaves the output as it was.
set -u
tool=$1
src=$2
bin=$(dirname "$tool")
source "$(dirname "$0")/../../lib/prelude.sh" # $work, fails, fail

"$tool" cover "$src"/scenarios/*.toml -o "$work/x.info" 2>"$work/err" || fail "cover exited $?: $(cat "$work/err")"
info=$work/x.info
for fn in CoprocessorBootPeiEntry WaitForCoprocessorReady CheckCoprocessorBootStatus \
  NotifyMemoryReady PerformCoprocessorAction; do
  grep -q "^FNDA:[1-9][0-9]*,$fn" "$info" || fail "function $fn not hit"
done
awk -F: '/^LH:/ { s += $2 } END { exit !(s > 0) }' "$info" || fail "no line hit"
grep -q '^BRDA:[0-9]*,[0-9]*,[01],[0-9-]*$' "$info" || fail "no BRDA line"
awk -F: '/^BRH:/ { s += $2 } END { exit !(s > 0) }' "$info" || fail "no branch hit"
while IFS= read -r sf; do
  [ -f "$sf" ] || fail "SF path $sf does not exist"
  case $sf in "$src"/module/*) ;; *) fail "SF path $sf outside the module" ;; esac
done < <(sed -n 's/^SF://p' "$info")
[ "$(grep -c '^SF:' "$info")" -eq "$(grep -c '^end_of_record$' "$info")" ] || fail "records unbalanced"
if command -v genhtml >/dev/null; then
  genhtml --branch-coverage -q -o "$work/html" "$info" >"$work/genhtml.log" 2>&1 ||
    fail "genhtml exited $?: $(tail -n 3 "$work/genhtml.log")"
  [ -f "$work/html/index.html" ] || fail "genhtml wrote no index.html"
else
  fail "genhtml is missing (package lcov)"
fi
# The TE form runs the same code: the same tracefile.
"$tool" cover "$src"/scenarios/*.toml --image "$bin/CoprocessorBootPei.te" -o "$work/te.info" ||
  fail "cover of the TE image exited $?"
cmp -s "$info" "$work/te.info" || fail "the TE image's tracefile differs from the PE32 image's"

refused() { # expected-stderr-prefix, then the arguments of `cpboot-vp cover`
  local prefix=$1 rc err
  shift
  echo keep >"$work/out.info"
  "$tool" cover "$@" >"$work/stdout" 2>"$work/stderr"
  rc=$?
  err=$(cat "$work/stderr")
  if [ "$rc" -ne 2 ] || [ -s "$work/stdout" ] || [ "$(wc -l <"$work/stderr")" -ne 1 ] ||
    [[ "$err" != "$prefix"* ]] || [ "$(cat "$work/out.info")" != keep ]; then
    fail "$*: exit $rc, stderr: $err"
  fi
}
good=$src/scenarios/boot-status-warm-reset.toml
printf '[[call]]\nfn = "NoSuchService"\n' >"$work/bad.toml"
refused "$work/bad.toml:" "$good" "$work/bad.toml" -o "$work/out.info"
refused "cpboot-vp cover:" "$good" -o "$good"
refused "cpboot-vp cover:" "$good" -o "$bin/CoprocessorBootPei.lines"
refused "cpboot-vp cover:" "$good"
refused "/dev/zero: cannot open" /dev/zero -o "$work/out.info"
# Line maps: none, junk, one of other code, one cut short, one whose offsets leave the code.
refused "$work/none.lines: cannot open" "$good" --lines "$work/none.lines" -o "$work/out.info"
echo junk >"$work/junk.lines"
refused "$work/junk.lines:1:" "$good" --lines "$work/junk.lines" -o "$work/out.info"
sed '2s/ [0-9a-f]*$/ 0000000000000000000000000000000000000000000000000000000000000000/' \
  "$bin/CoprocessorBootPei.lines" >"$work/other.lines"
refused "$work/other.lines: describes other code" "$good" --lines "$work/other.lines" -o "$work/out.info"
refused "$bin/CoprocessorBootPei.lines: describes other code" "$good" \
  --image "$bin/CoprocessorBootPei-debug.efi" --lines "$bin/CoprocessorBootPei.lines" -o "$work/out.info"
head -c 300 "$bin/CoprocessorBootPei.lines" >"$work/cut.lines"
refused "$work/cut.lines:" "$good" --lines "$work/cut.lines" -o "$work/out.info"
sed 's/^at [0-9a-f]* /at ffffff /' "$bin/CoprocessorBootPei.lines" >"$work/far.lines"
refused "$work/far.lines:" "$good" --lines "$work/far.lines" -o "$work/out.info"

echo "$fails failed"
[ "$fails" -eq 0 ]
