#!/usr/bin/env bash
# cpboot-image, the post-link tool: every bad input and every bad command line exits 2 with one
# line on stderr and writes nothing; --help exits 0; the TE made again from the built PE32 image
# is the built TE image, byte for byte, and compacting the compact PE32 image changes nothing. A cut TE image given to cpboot-vp is refused the same way.
# An image aligned to 2 GiB is refused by every tool that reads images through pecoff/
# (cpboot-image, cpboot-fv ffs, cpboot-vp), the first two within 1 GiB: before the alignment
# sizes anything.
set -u
bin=$1
sanitized=${2:-0} # 1: the tools are built with AddressSanitizer, which needs the address space
tool=$bin/cpboot-image
image=$bin/CoprocessorBootPei.efi
source "$(dirname "$0")/../lib/prelude.sh" # $work, fails, fail
checked=0

refused() { # the command, then its arguments
  local out err rc
  checked=$((checked + 1))
  out=$("$@" 2>"$work/stderr")
  rc=$?
  err=$(cat "$work/stderr")
  if [ "$rc" -ne 2 ] || [ -n "$out" ] || [ "$(printf '%s\n' "$err" | wc -l)" -ne 1 ] ||
     [ -e "$work/out" ]; then
    echo "FAIL $*: exit $rc, stdout ${#out} bytes, stderr: $err"
    fails=$((fails + 1))
  fi
  rm -f "$work/out"
}

refused_saying() { # the words the one line must hold, then the command and its arguments
  local words=$1
  shift
  refused "$@"
  if ! grep -qF "$words" "$work/stderr"; then
    echo "FAIL $*: the line does not say '$words'"
    fails=$((fails + 1))
  fi
}

echo "not an image" >"$work/text.efi"
head -c 600 "$image" >"$work/truncated.efi"
cp "$image" "$work/x64.efi"
peOffset=$(od -An -tu4 -j60 -N4 "$image" | tr -d ' ')
printf '\x64\x86' | dd of="$work/x64.efi" bs=1 seek=$((peOffset + 4)) conv=notrunc status=none
for mode in pe te; do
  for bad in text truncated x64; do
    refused "$tool" "$mode" "$work/$bad.efi" "$work/out"
  done
  refused "$tool" "$mode" "$bin/CoprocessorBootPei.te" "$work/out" # a TE file is no PE32 input
  refused "$tool" "$mode" "$work/missing.efi" "$work/out"
done
refused "$tool"
refused "$tool" strip "$image" "$work/out"

cp "$image" "$work/aligned2g.efi" # section and file alignment 0x80000000
printf '\x00\x00\x00\x80\x00\x00\x00\x80' |
  dd of="$work/aligned2g.efi" bs=1 seek=$((peOffset + 24 + 32)) conv=notrunc status=none
capped() { # the command with at most 1 GiB: of address space, or under ASan of one allocation
  if [ "$sanitized" = 1 ]; then
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:max_allocation_size_mb=1024:allocator_may_return_null=0" "$@"
  else
    (ulimit -v 1048576 && "$@")
  fi
}
refused_saying "is above 0x1000000" capped "$tool" pe "$work/aligned2g.efi" "$work/out"
refused_saying "is above 0x1000000" capped "$bin/cpboot-fv" ffs --pe32 "$work/aligned2g.efi" \
  --guid E1B797E4-F836-4C0F-B35A-09B191A21324 --ui CoprocessorBootPei -o "$work/out"

checked=$((checked + 1))
if ! "$tool" --help >/dev/null || ! "$bin/cpboot-vp" report --help >/dev/null; then
  echo "FAIL --help does not exit 0"
  fails=$((fails + 1))
fi

checked=$((checked + 1))
if ! "$tool" te "$image" "$work/again.te" || ! cmp -s "$work/again.te" "$bin/CoprocessorBootPei.te" ||
   ! "$tool" pe "$image" "$work/again.efi" || ! cmp -s "$work/again.efi" "$image"; then
  echo "FAIL made again from $image, the TE or the compact PE32 image differs from the built one"
  fails=$((fails + 1))
fi

printf '[[call]]\nfn = "WaitForCoprocessorReady"\n' >"$work/good.toml"
head -c 300 "$bin/CoprocessorBootPei.te" >"$work/cut.te"
refused "$bin/cpboot-vp" run "$work/good.toml" --target emulated --image "$work/cut.te"
refused_saying "is above 0x1000000" "$bin/cpboot-vp" run "$work/good.toml" --target emulated --image "$work/aligned2g.efi"

echo "$((checked - fails)) passed, $fails failed"
[ "$fails" -eq 0 ]
