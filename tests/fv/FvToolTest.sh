#!/usr/bin/env bash
# cpboot-fv on Debian's IA-32 OVMF image: the image it produces is read back by an independent
# parser (UEFIExtract) with the module and its sections in the PEI volume, the module's image is
# rebased to where the volume runs, and the apriori file is extended; then a table of bad inputs,
# each of which must give exit 2, one line on standard error and no output file.
set -u
bin=$1
fv=$bin/cpboot-fv
code=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
module_guid=E1B797E4-F836-4C0F-B35A-09B191A21324
sec_volume=763BED0D-DE9F-48F5-81F1-3E90E1B1A015
pei_base=$((0x820000)) # where OVMF's own PEIMs were rebased to run
[ -r "$code" ] || { echo "FAIL: $code is missing (package ovmf-ia32)"; exit 1; }
source "$(dirname "$0")/../lib/prelude.sh" # $work, fails, fail

ffs=$bin/CoprocessorBootPei.ffs
consumer=$bin/integration/CoprocessorBootConsumer.ffs
"$fv" insert "$code" "$ffs" "$consumer" --apriori $module_guid -o "$work/good.fd" >"$work/insert.log" ||
  { echo "FAIL: insert"; exit 1; }

# Our own listing: the module's sections, and its image shown at the address where its first byte
# runs, as insert reports it. The module's file holds the TE image when the firmware build made one,
# else the PE32 image; a TE image's base lies StrippedSize - 40 bytes before its first byte.
"$fv" list "$work/good.fd" >"$work/list.txt" || fail "list of the produced image"
sed -n "/file 0x[0-9A-F]* $module_guid PEIM (0x06)/,/VERSION/p" "$work/list.txt" >"$work/module.txt"
if grep -qF 'TE (0x12)' "$work/module.txt"; then
  image_section='TE (0x12)' extract_section='TE image section'
  stripped=$(od -An -tu2 -j6 -N2 "$bin/CoprocessorBootPei.te" | tr -d ' ')
  skip=$((stripped - 40))
else
  image_section='PE32 (0x10)' extract_section='PE32 image section' skip=0
fi
for want in 'PEI_DEPEX (0x1B) size 0x6' 'RAW (0x19)' "$image_section" \
            'USER_INTERFACE (0x15) size 0x2A "CoprocessorBootPei"' 'VERSION (0x14)'; do
  grep -qF "$want" "$work/module.txt" || fail "listing: no section '$want' in the module's file"
done
read -r off run < <(sed -n "s/.*section \(0x[0-9A-F]*\) $image_section .* runs at \(0x[0-9A-F]*\).*/\1 \2/p" \
  "$work/module.txt")
[ -n "${off:-}" ] && [ $((run)) -eq $((pei_base + off + 4)) ] && [ $(((run - skip) % 32)) -eq 0 ] ||
  fail "module image runs at ${run:-?}, section at ${off:-?}: not where it lies, base not 32-aligned"
grep -q "rebased $module_guid to run at $(printf '0x%X' $((run)))" "$work/insert.log" ||
  fail "list and insert disagree on where the module runs"
grep -A3 "1B45CC0A-156A-428A-AF62-49864DA0E6E6 FREEFORM" "$work/list.txt" |
  tr '\n' '|' | grep -q "RAW (0x19) size 0x24|  *apriori 1 9B3ADA4F-AE56-4C24-8DEA-F03B7558AE50 \"PcdPeim\"|  *apriori 2 $module_guid \"CoprocessorBootPei\"|" ||
  fail "the apriori file does not list PcdPeim and the module"
# A bare firmware file lists as that file.
"$fv" list "$ffs" >"$work/ffs.txt" && head -1 "$work/ffs.txt" | grep -q "^file 0x0 $module_guid PEIM (0x06)" &&
  grep -q '^  section 0x[0-9A-F]* USER_INTERFACE (0x15) size 0x2A "CoprocessorBootPei"$' "$work/ffs.txt" ||
  fail "list of the bare module file"
# A user-interface name with a space and a non-ASCII letter, through the command line.
"$fv" ffs --pe32 "$bin/CoprocessorBootPei.efi" --guid $module_guid --ui 'Coprocessor Boot é' \
  -o "$work/ui.ffs" && "$fv" list "$work/ui.ffs" | grep -q 'USER_INTERFACE (0x15) size 0x2A "Coprocessor Boot é"$' &&
  od -An -tx1 -v "$work/ui.ffs" | tr -d ' \n' | grep -q '7200200042006f006f0074002000e9000000' ||
  fail "a user-interface name with a space and é"

# The independent parser.
if UEFIExtract "$work/good.fd" report >"$work/uefiextract.out" 2>&1; then
  report=$work/good.fd.report.txt
  grep -A5 "$module_guid | CoprocessorBootPei" "$report" >"$work/uefi-module.txt"
  grep -q "PEI module" "$work/uefi-module.txt" || fail "UEFIExtract: the module is not a PEI module"
  for want in 'PEI dependency section' 'Raw section' "$extract_section" 'UI section' \
              'Version section'; do
    grep -q "$want" "$work/uefi-module.txt" || fail "UEFIExtract: no '$want' in the module"
  done
  grep -q "CoprocessorBootConsumer" "$report" || fail "UEFIExtract: no consumer file"
  grep -q "PEI apriori file" "$report" || fail "UEFIExtract: no apriori file"
  grep -i "checksum\|invalid" "$work/uefiextract.out" && fail "UEFIExtract complains"
else
  fail "UEFIExtract cannot read the produced image"
fi

# Bad inputs. A copy of the OVMF image with bytes written at an offset: NAME OFFSET HEX-BYTES.
patched() {
  cp "$code" "$work/$1"
  printf "$(echo "$3" | sed 's/../\\x&/g')" | dd of="$work/$1" bs=1 seek=$(($2)) conv=notrunc status=none
}
echo "not a firmware image" >"$work/text.bin"
head -c 2097152 "$code" >"$work/truncated.fd"
patched volume-checksum.fd 50 0000
patched file-checksum.fd 0x88 00
patched lzma-corrupt.fd $((0xA8 + 0x40000)) 5555555555555555
patched lzma-huge.fd $((0xA8 + 5)) 0000000001000000
patched file-size.fd $((0x78 + 20)) ffff7f
patched section-size.fd 0x90 feffff
patched data-offset.fd $((0x90 + 20)) 0400
head -c 1000 "$ffs" >"$work/truncated.ffs"
# A raw file larger than the PEI volume's free space: name 11..11, no alignment, no data checksum.
large=$((0xC0000 + 24))
sum=$(((16 * 0x11 + 0x01 + (large & 255) + (large >> 8 & 255) + (large >> 16)) & 255))
printf "$(printf '\\x11%.0s' {1..16})\\x$(printf %02x $(((256 - sum) & 255)))\\xaa\\x01\\x00"\
"\\x$(printf %02x $((large & 255)))\\x$(printf %02x $((large >> 8 & 255)))"\
"\\x$(printf %02x $((large >> 16)))\\xf8" >"$work/large.ffs"
head -c $((0xC0000)) /dev/zero >>"$work/large.ffs"
cp "$ffs" "$work/data.ffs"
printf '\x5a' | dd of="$work/data.ffs" bs=1 seek=1500 conv=notrunc status=none
head -c 600 "$bin/CoprocessorBootPei.efi" >"$work/truncated.efi"
cp "$bin/CoprocessorBootPei.efi" "$work/lfanew.efi"
printf '\xff\xff\xff\x7f' | dd of="$work/lfanew.efi" bs=1 seek=60 conv=notrunc status=none

refused() { # expected stderr fragment, then the tool's arguments (the output is $work/out)
  local want=$1 rc err
  shift
  rm -f "$work/out"
  "$fv" "$@" >"$work/stdout" 2>"$work/stderr"
  rc=$?
  err=$(cat "$work/stderr")
  if [ "$rc" -ne 2 ] || [ "$(wc -l <"$work/stderr")" -ne 1 ] || [[ "$err" != *"$want"* ]] ||
     [ -e "$work/out" ] || [ -s "$work/stdout" ]; then
    fail "cpboot-fv $*: exit $rc, stderr '$err', expected '$want'"
  fi
}
cp "$code" "$work/inplace.fd"
refused "no firmware volume" list "$work/text.bin"
refused "no firmware volume" insert "$work/text.bin" "$ffs" -o "$work/out"
refused "past the end of the image" insert "$work/truncated.fd" "$ffs" -o "$work/out"
refused "bad checksum" insert "$work/volume-checksum.fd" "$ffs" -o "$work/out"
refused "bad header checksum" insert "$work/file-checksum.fd" "$ffs" -o "$work/out"
refused "corrupt" insert "$work/lzma-corrupt.fd" "$ffs" -o "$work/out"
refused "above the limit" list "$work/lzma-huge.fd"
refused "does not fit its container" insert "$work/file-size.fd" "$ffs" -o "$work/out"
refused "does not fit its file" list "$work/section-size.fd"
refused "data outside itself" insert "$work/data-offset.fd" "$ffs" -o "$work/out"
refused "a file header lies outside" insert "$code" "$work/text.bin" -o "$work/out"
refused "volume-checksum.fd: not a firmware file: a firmware volume" insert "$code" "$work/volume-checksum.fd" -o "$work/out"
refused "CoprocessorBootPei.efi: not a firmware file: a PE32 image" insert "$code" "$bin/CoprocessorBootPei.efi" -o "$work/out"
refused "CoprocessorBootPei.te: not a firmware file: a TE image" insert "$code" "$bin/CoprocessorBootPei.te" -o "$work/out"
refused "not a firmware image or file: a PE32 image" list "$bin/CoprocessorBootPei.efi"
refused "does not fit its container" insert "$code" "$work/truncated.ffs" -o "$work/out"
refused "bad data checksum" insert "$code" "$work/data.ffs" -o "$work/out"
refused "no room" insert "$code" "$work/large.ffs" -o "$work/out"
refused "above its volume's 0x10" insert "$code" "$ffs" --volume $sec_volume -o "$work/out"
refused "already holds file $module_guid" insert "$work/good.fd" "$ffs" -o "$work/out"
refused "given twice" insert "$code" "$ffs" "$ffs" -o "$work/out"
refused "names no file" insert "$code" "$ffs" --apriori 00000000-0000-0000-0000-000000000001 -o "$work/out"
refused "not a 32-bit address" insert "$code" "$ffs" --base 0x1zz -o "$work/out"
refused "cannot be read" insert "$work/missing.fd" "$ffs" -o "$work/out"
refused "bad data checksum" insert "$work/inplace.fd" "$work/data.ffs"
cmp -s "$code" "$work/inplace.fd" || fail "a refused insert changed the image in place"
refused "not a PE32 image" ffs --pe32 "$work/text.bin" --guid $module_guid -o "$work/out"
refused "not a TE image" ffs --te "$bin/CoprocessorBootPei.efi" --guid $module_guid -o "$work/out"
refused "truncated image" ffs --pe32 "$work/truncated.efi" --guid $module_guid -o "$work/out"
refused "truncated image" ffs --pe32 "$work/lfanew.efi" --guid $module_guid -o "$work/out"
refused "is not a GUID" ffs --pe32 "$bin/CoprocessorBootPei.efi" --guid 12 -o "$work/out"
refused "is not a GUID" ffs --pe32 "$bin/CoprocessorBootPei.efi" --guid 00-0000--0000-0000-0000-000000000000 -o "$work/out"
refused "holds a character above U+FFFF" ffs --pe32 "$bin/CoprocessorBootPei.efi" --guid $module_guid --ui $'\xf0\x9f\x98\x80' -o "$work/out"
refused "is not well-formed UTF-8" ffs --pe32 "$bin/CoprocessorBootPei.efi" --guid $module_guid --version $'1\xff' -o "$work/out"
# Control characters from the command line come back escaped, on one line.
refused 'not\x1B[31m\x0Athere.fd: cannot be read' list "$work/not"$'\e[31m\n'"there.fd"
refused "'\x07' is not a GUID" ffs --pe32 "$bin/CoprocessorBootPei.efi" --guid $'\a' -o "$work/out"
ls "$work" | grep -q '\.tmp' && fail "a temporary file was left behind"
echo "cpboot-fv: $fails failures"
[ "$fails" -eq 0 ]
