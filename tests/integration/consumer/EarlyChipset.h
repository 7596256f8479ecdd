/** @file
  The test platform's early chipset setup, for the road before memory.

  The module needs the host bridge's ECAM base register programmed, and the consumer's Stall the
  ACPI I/O base. A board's early code has set both before any PEIM runs; OVMF sets them in its own
  platform module, which its PEI core dispatches after the apriori PEIMs. Before memory the
  consumer therefore stands in for that early code, with the values that OVMF programs later.
**/
#ifndef CONSUMER_EARLY_CHIPSET_H_
#define CONSUMER_EARLY_CHIPSET_H_

#include "Pi/PiBase.h"

// Programs what is not yet programmed: host bridge 0:0.0 register 0x60 (PCIEXBAR) with ECAM at
// 0xB0000000 (256 MiB, enabled), and LPC bridge 0:31.0 register 0x40 (ACPI I/O base) with 0x600
// and the ACPI enable, bit 7 of register 0x44. Returns TRUE when it wrote anything.
BOOLEAN ProgramEarlyChipset(VOID);

#endif
