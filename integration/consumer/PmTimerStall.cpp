// Stall on the ACPI power-management timer.
#include "PmTimerStall.h"

#include "Ports.h"

namespace {

constexpr UINT32 kLpcDevice = 31;
constexpr UINT32 kAcpiBaseRegister = 0x40;
constexpr UINT32 kAcpiControlRegister = 0x44;
constexpr UINT32 kAcpiEnable = 0x80;
constexpr UINT32 kPmTimerOffset = 8;
constexpr UINT32 kTimerMask = 0xFFFFFF; // a 24-bit counter

UINT16 TimerPort = 0;
UINT32 Calls = 0;
UINT32 Ticks = 0;

// Masking the difference handles one wrap of the counter: from 0xFFFFF0 to 0x000010 is 0x20 ticks.
// Count must stay within 24 bits, or the loop would never end.
VOID WaitTicks(UINT32 Count) {
  UINT32 Start = InPort32(TimerPort) & kTimerMask;
  UINT32 Waited;
  do {
    Waited = (InPort32(TimerPort) - Start) & kTimerMask;
  } while (Waited < Count);
  Ticks += Waited;
}

} // namespace

bool StartPmTimer() {
  // The mask drops the low flag bits: a register value of 0x0601 gives base 0x600 and timer port
  // 0x608.
  UINT32 Base = ReadPciConfig32(kLpcDevice, 0, kAcpiBaseRegister) & 0xFF80;
  UINT32 Control = ReadPciConfig32(kLpcDevice, 0, kAcpiControlRegister);
  if (Base == 0 || (Control & kAcpiEnable) == 0) {
    return false;
  }
  TimerPort = static_cast<UINT16>(Base + kPmTimerOffset);
  return true;
}

UINT32 PmTimerPort() {
  return TimerPort;
}

EFI_STATUS EFIAPI PmTimerStall(CONST EFI_PEI_SERVICES ** /*PeiServices*/,
                               CONST EFI_PEI_STALL_PPI * /*This*/, UINTN Microseconds) {
  ++Calls;
  for (UINTN Ms = Microseconds / 1000; Ms > 0; --Ms) {
    WaitTicks(kPmTicksPerMillisecond);
  }
  // The remainder is rounded up to whole ticks: 1 microsecond waits 4 ticks, 500 wait 1790.
  // Splitting off the milliseconds first keeps the product within 32 bits.
  WaitTicks((static_cast<UINT32>(Microseconds % 1000) * kPmTicksPerMillisecond + 999) / 1000);
  return EFI_SUCCESS;
}

VOID ResetStallCounts() {
  Calls = 0;
  Ticks = 0;
}

UINT32 StallCalls() {
  return Calls;
}

UINT32 StallTicks() {
  return Ticks;
}
