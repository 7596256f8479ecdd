/** @file
  The Stall PPI that the consumer installs, timed by the ACPI power-management timer
  (3.579545 MHz) at the I/O base that the LPC bridge holds.
**/
#ifndef CONSUMER_PM_TIMER_STALL_H_
#define CONSUMER_PM_TIMER_STALL_H_

#include "Pi/PiStallPpi.h"

// Reads the timer's I/O base from LPC bridge 0:31.0 register 0x40 (ACPI enabled by bit 7 of
// register 0x44). Returns FALSE when the timer is not enabled.
BOOLEAN StartPmTimer(VOID);

// The timer port, for the report.
UINT32 PmTimerPort(VOID);

// Waits at least Microseconds by the timer; counts the call and the ticks waited.
EFI_STATUS EFIAPI PmTimerStall(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *This,
                               UINTN Microseconds);

// Stall calls and timer ticks counted since the last ResetStallCounts.
VOID ResetStallCounts(VOID);
UINT32 StallCalls(VOID);
UINT32 StallTicks(VOID);

// Timer ticks in one millisecond, rounded up.
#define PM_TICKS_PER_MILLISECOND 3580

#endif
