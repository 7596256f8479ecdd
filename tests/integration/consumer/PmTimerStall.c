/** @file
  Stall on the ACPI power-management timer.
**/
#include "PmTimerStall.h"

#include "Ports.h"

#define LPC_DEVICE 31
#define ACPI_BASE_REGISTER 0x40
#define ACPI_CONTROL_REGISTER 0x44
#define ACPI_ENABLE 0x80
#define PM_TIMER_OFFSET 8
#define PM_TIMER_MASK 0xFFFFFF // a 24-bit counter

// The state of the timer and the counts: writable data, which the consumer has wherever it runs
// (after memory shadowed in RAM; before memory in place from OVMF's PEI volume, which lies in RAM).
static UINT16 mTimerPort = 0;
static UINT32 mCalls = 0;
static UINT32 mTicks = 0;

static VOID WaitTicks(UINT32 Count) {
  UINT32 Start = InPort32(mTimerPort) & PM_TIMER_MASK;
  UINT32 Waited;
  do {
    Waited = (InPort32(mTimerPort) - Start) & PM_TIMER_MASK;
  } while (Waited < Count);
  mTicks += Waited;
}

BOOLEAN StartPmTimer(VOID) {
  UINT32 Base = ReadPciConfig32(LPC_DEVICE, 0, ACPI_BASE_REGISTER) & 0xFF80;
  UINT32 Control = ReadPciConfig32(LPC_DEVICE, 0, ACPI_CONTROL_REGISTER);
  if (Base == 0 || (Control & ACPI_ENABLE) == 0) {
    return FALSE;
  }
  mTimerPort = (UINT16)(Base + PM_TIMER_OFFSET);
  return TRUE;
}

UINT32 PmTimerPort(VOID) {
  return mTimerPort;
}

EFI_STATUS EFIAPI PmTimerStall(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *This,
                               UINTN Microseconds) {
  UINTN Ms;
  (VOID) PeiServices;
  (VOID) This;
  ++mCalls;
  for (Ms = Microseconds / 1000; Ms > 0; --Ms) {
    WaitTicks(PM_TICKS_PER_MILLISECOND);
  }
  WaitTicks(((UINT32)(Microseconds % 1000) * PM_TICKS_PER_MILLISECOND + 999) / 1000);
  return EFI_SUCCESS;
}

VOID ResetStallCounts(VOID) {
  mCalls = 0;
  mTicks = 0;
}

UINT32 StallCalls(VOID) {
  return mCalls;
}

UINT32 StallTicks(VOID) {
  return mTicks;
}
