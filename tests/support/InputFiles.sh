#!/usr/bin/env bash
# The inputs that every tool reads through support/InputFile.h: a directory, a FIFO (refused
# without being opened, so without waiting for a writer), a file above the tool's cap (sparse) and
# a missing file. Each is refused with exit 2 and the one line given here, and nothing is written.
set -u
bin=$1
src=$2
scenario=$src/scenarios/boot-per-pin-gpio.toml
image=$bin/CoprocessorBootPei.efi
ffs=$bin/CoprocessorBootPei.ffs
guid=E1B797E4-F836-4C0F-B35A-09B191A21324
source "$(dirname "$0")/../lib/prelude.sh" # $work, fails, fail
cd "$work" || exit 1
mkdir dir
mkfifo fifo
truncate -s 65M big
checked=0

# refused LINE COMMAND...: exit 2, LINE the whole of stderr, nothing on stdout, no file "out".
refused() {
  local line=$1 rc
  shift
  checked=$((checked + 1))
  timeout 60 "$@" >stdout 2>stderr </dev/null
  rc=$?
  if [ "$rc" -ne 2 ] || [ "$(cat stderr)" != "$line" ] || [ -s stdout ] || [ -e out ]; then
    echo "FAIL $*: exit $rc, stderr: $(head -c 300 stderr) (want: $line)"
    fails=$((fails + 1))
  fi
  rm -f out
}

for f in dir fifo big missing; do
  case $f in
  dir) fv="cannot be read: a directory" open="cannot open: is a directory" ;;
  fifo) fv="cannot be read: not a regular file" open="cannot open: not a regular file" ;;
  big) fv="larger than 0x4000000 bytes" open="" ;;
  missing) fv="cannot be read" open="cannot open: No such file or directory" ;;
  esac
  refused "cpboot-fv: $f: $fv" "$bin/cpboot-fv" list $f
  refused "cpboot-fv: $f: $fv" "$bin/cpboot-fv" insert $f "$ffs" -o out
  refused "cpboot-fv: $f: $fv" "$bin/cpboot-fv" insert "$ffs" $f -o out
  [ $f = big ] && open="the file is larger than 16777216 bytes"
  [ $f = missing ] && imagetool="cannot open the file" || imagetool=$open
  refused "$f: $imagetool" "$bin/cpboot-image" te $f out
  refused "$f: $imagetool" "$bin/cpboot-image" pe $f out
  [ $f = big ] && open="the file is larger than 4194304 bytes"
  refused "$f: $open" "$bin/cpboot-vp" run $f --target native
  [ $f = big ] && open="the file is larger than 33554432 bytes"
  refused "$f: $open" "$bin/cpboot-vp" run "$scenario" --image $f --out out
done
# cpboot-fv ffs reads its image through the same reader, but with the image reader's cap.
refused "cpboot-fv: fifo: cannot be read: not a regular file" \
  "$bin/cpboot-fv" ffs --pe32 fifo --guid $guid -o out

echo "$((checked - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
