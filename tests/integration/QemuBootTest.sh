#!/usr/bin/env bash
# Boots Debian's IA-32 OVMF in QEMU (q35, TCG) with the module and the consumer PEIM inserted by
# cpboot-fv into its PEI volume, and checks what the consumer reports on the debug console and
# what QEMU saw written to the reset control port 0xCF9:
#   - no device at 0:22.0 (every read all ones): slots 0 and 2 return at once, slot 1 does not
#     reset, slot 3 with action 2 resets through a real 0xCF9 write that ends the run;
#   - QEMU's edu device at 0:22.0 (its registers 0x40-0x4C read 0): each wait runs to its limit
#     on the consumer's Stall PPI (slot 2: its settling wait and 5000 waits for the answer), and
#     the run ends through the exit device;
# in both forms of the module's file, PE32 and TE (TE only when the TE image was built). One more
# boot lists the module in the PEI apriori file: it then runs before memory, in place from the PEI
# volume at the address cpboot-fv rebased it to, and the consumer finds MM7 stale after the PEI
# core moved to memory (the precondition of docs/integration.md).
# The road a platform takes ("road" boots): the module, the MM7 keeper and the consumer in the
# apriori file, all three executing in place before memory. The consumer calls slots 0 and 1 from
# its entry before memory and slot 2 (then slot 3) from its notification on the permanent-memory
# PPI, which checks MM7 first; the keeper's notification has refreshed MM7 by then. With the edu
# device the waits run on the timer; without a device, slot 3 with action 2 resets.
# Exit 77 (skipped) only when QEMU cannot run at all.
set -u
bin=$1
fv=$bin/cpboot-fv
code=/usr/share/OVMF/OVMF32_CODE_4M.secboot.fd
vars=/usr/share/OVMF/OVMF32_VARS_4M.fd
module_guid=E1B797E4-F836-4C0F-B35A-09B191A21324
keeper_guid=D8097D73-F569-4FE4-A706-79D5E04EDCB5
consumer_guid=541EDAC7-C6E3-473A-BA5E-AA38CFDD5130

if ! command -v qemu-system-i386 >/dev/null ||
   ! echo quit | timeout 20 qemu-system-i386 -machine q35 -display none -nodefaults -S \
       -monitor stdio >/dev/null 2>&1; then
  echo "SKIP: qemu-system-i386 cannot run here"
  exit 77
fi
for f in "$code" "$vars"; do
  [ -r "$f" ] || { echo "FAIL: $f is missing (package ovmf-ia32)"; exit 1; }
done

source "$(dirname "$0")/../lib/prelude.sh" # $work, fails, fail

forms=(pe32 te)

# The firmware images, built side by side: FD-NAME, IMAGE-OPTION, IMAGE, then insert options.
image() {
  local name=$1 option=$2 image=$3
  shift 3
  "$fv" ffs "$option" "$image" --guid $module_guid -o "$work/module-$name.ffs" &&
    "$fv" insert "$code" "$work/module-$name.ffs" "$bin/integration/CoprocessorBootConsumer.ffs" \
      "$@" -o "$work/$name.fd" >"$work/$name.insert"
}
image pe32 --pe32 "$bin/CoprocessorBootPei.efi" &
image apriori --pe32 "$bin/CoprocessorBootPei.efi" --apriori $module_guid &
image road --pe32 "$bin/CoprocessorBootPei.efi" "$bin/CoprocessorBootMm7Keeper.ffs" \
  --apriori $module_guid --apriori $keeper_guid --apriori $consumer_guid &
[ "${forms[1]:-}" = te ] && image te --te "$bin/CoprocessorBootPei.te" &
wait
for name in "${forms[@]}" apriori road; do
  [ -s "$work/$name.fd" ] || { echo "FAIL: cannot build the $name firmware image"; exit 1; }
done

# One boot: FORM, NAME, then extra QEMU options. Leaves NAME.console, NAME.trace, NAME.status.
boot() {
  local form=$1 name=$2 start
  shift 2
  cp "$vars" "$work/$name.vars"
  start=$(date +%s%N)
  timeout 90 qemu-system-i386 -machine q35,smm=on -m 256 -display none -no-reboot \
    -global driver=cfi.pflash01,property=secure,value=on \
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$work/$form.fd" \
    -drive "if=pflash,format=raw,unit=1,file=$work/$name.vars" \
    -debugcon "file:$work/$name.console" -global isa-debugcon.iobase=0x402 \
    -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
    -d cpu_reset -D "$work/$name.trace" -trace memory_region_ops_write "$@" </dev/null \
    >"$work/$name.out" 2>&1
  echo $? >"$work/$name.status"
  echo "$name: $((($(date +%s%N) - start) / 1000000)) ms" >"$work/$name.time"
}

for form in "${forms[@]}"; do
  boot "$form" "$form-nodevice" -fw_cfg name=opt/cpboot/reset-action,string=2 &
  boot "$form" "$form-edu" -device edu,addr=16.0 &
done
boot apriori apriori &
boot road road-edu -device edu,addr=16.0 &
boot road road-nodevice -fw_cfg name=opt/cpboot/reset-action,string=2 &
wait

has() { # NAME, then a line that the console must hold (a grep -E pattern, whole line)
  grep -qxE "cpboot-consumer: $2" "$work/$1.console" || fail "$1: no line 'cpboot-consumer: $2'"
}
resets() { grep -c "name 'lpc-reset-control'" "$work/$1.trace"; }
ms_at_least() { # NAME, SLOT, MINIMUM: the Stall time that the slot's waits took on the PM timer
  local ms
  ms=$(sed -n "s/^cpboot-consumer: slot $2 .* elapsed_ms \([0-9]*\)$/\1/p" "$work/$1.console")
  [ -n "$ms" ] && [ "$ms" -ge "$3" ] || fail "$1: slot $2 waited ${ms:-?} ms, not $3"
}

# A boot with the edu device at 0:22.0: every wait to its limit, each taking at least its
# virtual time, then the end through the exit device and no reset.
waited_to_the_end() {
  local name=$1
  has "$name" "slot 0 result 0x0 stalls 5000 elapsed_ms [0-9]+"
  has "$name" "slot 1 status 0x0 flag 1 stalls 50 elapsed_ms [0-9]+"
  has "$name" "slot 2 status 0x0 stalls 5001 elapsed_ms [0-9]+"
  has "$name" "done"
  ms_at_least "$name" 0 5000
  ms_at_least "$name" 1 50
  ms_at_least "$name" 2 5001
  [ "$(cat "$work/$name.status")" = 33 ] || fail "$name: QEMU ended with $(cat "$work/$name.status"), not through the exit device"
  [ "$(resets "$name")" = 0 ] || fail "$name: a write to 0xCF9"
}

for form in "${forms[@]}"; do
  for name in "$form-nodevice" "$form-edu"; do
    echo "--- $name debug console"
    cat "$work/$name.console"
    has "$name" "ppi at 0x[0-9a-f]+ flags 0x80000010 revision 1"
    has "$name" "mm7 (0x[0-9a-f]+) services \1 same"
    has "$name" "slot 3 action 0 status 0x0"
  done

  name=$form-nodevice
  has "$name" "slot 0 result 0x0 stalls 0 elapsed_ms 0"
  has "$name" "slot 1 status 0x0 flag 1 stalls [0-9]+ elapsed_ms [0-9]+"
  has "$name" "slot 2 status 0x0 stalls 0 elapsed_ms 0"
  has "$name" "slot 3 action 2"
  has "$name" "NotifyResetType 2"
  has "$name" "PrepareForReset"
  grep -q "returned without a reset" "$work/$name.console" && fail "$name: slot 3 did not reset"
  [ "$(cat "$work/$name.status")" = 0 ] || fail "$name: QEMU ended with $(cat "$work/$name.status"), not by the reset"
  [ "$(resets "$name")" = 1 ] || fail "$name: $(resets "$name") writes to 0xCF9, not 1"
  grep -q "addr 0xcf9 value 0xe size 1 name 'lpc-reset-control'" "$work/$name.trace" ||
    fail "$name: no cold-reset write 0x0E to 0xCF9"

  waited_to_the_end "$form-edu"
done
name=apriori
echo "--- $name debug console"
cat "$work/$name.console"
has "$name" "ppi at 0x8[2-9a-f][0-9a-f]{4} flags 0x80000010 revision 1" # in the PEI volume
has "$name" "mm7 0x[0-9a-f]+ services 0x[0-9a-f]+ differ: the slots are not called"

# The platform road. Slots 0 and 1 before memory, in place (the consumer, the module's PPI and
# the keeper lie in the PEI volume, which OVMF runs from 0x820000 up); slot 2 after memory, from
# the consumer's notification, with the services pointer of permanent memory in MM7.
line_of() { grep -nxE "cpboot-consumer: $2" "$work/$1.console" | head -1 | cut -d: -f1; }
grep -q "rebased $keeper_guid to run at 0x8[2-9A-F][0-9A-F]\{4\}" "$work/road.insert" ||
  fail "road: the keeper was not rebased into the PEI volume"
for name in road-edu road-nodevice; do
  echo "--- $name debug console"
  cat "$work/$name.console"
  has "$name" "entry 0x8[2-9a-f][0-9a-f]{4} services 0x[0-9a-f]+"
  has "$name" "before memory: programmed the ECAM base and the ACPI I/O base"
  has "$name" "ppi at 0x8[2-9a-f][0-9a-f]{4} flags 0x80000010 revision 1"
  has "$name" "notification on the permanent-memory PPI registered, status 0x0"
  has "$name" "after memory: notification on the permanent-memory PPI, services 0x[0-9a-f]+"
  has "$name" "slot 3 action 0 status 0x0"
  before=$(sed -n 's/^cpboot-consumer: entry 0x[0-9a-f]* services \(0x[0-9a-f]*\)$/\1/p' "$work/$name.console")
  after=$(sed -n 's/^cpboot-consumer: after memory: notification on the permanent-memory PPI, services \(0x[0-9a-f]*\)$/\1/p' "$work/$name.console")
  [ -n "$before" ] && [ -n "$after" ] && [ "$before" != "$after" ] ||
    fail "$name: services pointers before (${before:-?}) and after (${after:-?}) memory not two"
  [ "$(grep -cxE "cpboot-consumer: mm7 ($before|$after) services \1 same" "$work/$name.console")" = 2 ] ||
    fail "$name: MM7 did not hold the services pointer at both calls"
  [ "$(grep -cxE "cpboot-consumer: hob list at 0x[0-9a-f]+ doorbell hob absent" "$work/$name.console")" = 2 ] ||
    fail "$name: no report of the HOB list before and after memory"
  [ "$(grep -c "^cpboot-consumer: hob list at" "$work/$name.console")" = 2 ] &&
    [ "$(sed -n 's/^cpboot-consumer: hob list at \(0x[0-9a-f]*\) .*/\1/p' "$work/$name.console" | sort -u | wc -l)" = 2 ] ||
    fail "$name: the HOB list after memory is not a new one"
  slot1=$(line_of "$name" "slot 1 .*")
  notified=$(line_of "$name" "after memory: .*")
  slot2=$(line_of "$name" "slot 2 .*")
  [ -n "$slot1" ] && [ -n "$notified" ] && [ -n "$slot2" ] && [ "$slot1" -lt "$notified" ] &&
    [ "$notified" -lt "$slot2" ] || fail "$name: slots 0 and 1 not before memory, slot 2 not after"
done
waited_to_the_end road-edu
name=road-nodevice
has "$name" "slot 0 result 0x0 stalls 0 elapsed_ms 0"
has "$name" "slot 1 status 0x0 flag 1 stalls [0-9]+ elapsed_ms [0-9]+"
has "$name" "slot 2 status 0x0 stalls 0 elapsed_ms 0"
has "$name" "slot 3 action 2"
has "$name" "NotifyResetType 2"
has "$name" "PrepareForReset"
[ "$(cat "$work/$name.status")" = 0 ] || fail "$name: QEMU ended with $(cat "$work/$name.status"), not by the reset"
[ "$(resets "$name")" = 1 ] || fail "$name: $(resets "$name") writes to 0xCF9, not 1"
grep -q "addr 0xcf9 value 0xe size 1 name 'lpc-reset-control'" "$work/$name.trace" ||
  fail "$name: no cold-reset write 0x0E to 0xCF9"
cat "$work"/*.time
echo "$((${#forms[@]} * 2 + 3)) boots, $fails failures"
[ "$fails" -eq 0 ]
