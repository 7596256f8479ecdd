// The Stall PPI that the consumer installs, timed by the ACPI power-management timer
// (3.579545 MHz) at the I/O base that the firmware programmed into the LPC bridge.
#pragma once

#include "Pi/PiStallPpi.h"

// Reads the timer's I/O base from LPC bridge 0:31.0 register 0x40 (ACPI enabled by bit 7 of
// register 0x44). Returns false when the timer is not enabled.
bool StartPmTimer();

// The timer port, for the report.
UINT32 PmTimerPort();

// Waits at least Microseconds by the timer; counts the call and the ticks waited.
EFI_STATUS EFIAPI PmTimerStall(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *This,
                               UINTN Microseconds);

// Stall calls and timer ticks counted since the last ResetStallCounts.
VOID ResetStallCounts();
UINT32 StallCalls();
UINT32 StallTicks();

// Timer ticks in one millisecond, rounded up.
constexpr UINT32 kPmTicksPerMillisecond = 3580;
