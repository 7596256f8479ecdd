// The narrow seam between the host build of the primitives and whatever platform the host
// program provides: every bus access, the interrupt flag and MM7 are handed to these functions.
// The module's logic never calls them; only the host backend of the primitives does.
#pragma once

#include "Pi/PiBase.h"

extern "C" {
// Port input of Width bits (8 or 32) from Port; returns the value, zero-extended.
UINT32 HostPlatformPortRead(UINT16 Port, UINT8 Width);
// Port output of the low Width bits of Value to Port.
VOID HostPlatformPortWrite(UINT16 Port, UINT8 Width, UINT32 Value);
// Memory load of Width bits (16 or 32) at physical Address; returns the value, zero-extended.
UINT32 HostPlatformMemRead(UINTN Address, UINT8 Width);
// Memory store of the low Width bits of Value at physical Address.
VOID HostPlatformMemWrite(UINTN Address, UINT8 Width, UINT32 Value);
// Returns the virtual processor's EFLAGS.
UINT32 HostPlatformReadFlags();
// Executes sti (Enable nonzero) or cli (Enable zero) on the virtual processor.
VOID HostPlatformSetInterruptFlag(BOOLEAN Enable);
// Reads and writes the virtual processor's MM7.
UINT64 HostPlatformReadMm7();
VOID HostPlatformWriteMm7(UINT64 Value);
}
