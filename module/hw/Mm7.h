// The MMX register MM7, the module's home for the PEI services pointer. These two are the only
// functions of the module that touch an MMX register.
#pragma once

#include "Pi/PiBase.h"

// Loads MM7 with Value zero-extended to 64 bits: on IA-32 one 32-bit movd, which clears bits
// 63:32 of MM7; then `emms`, which leaves the x87 register stack empty (all tags empty).
VOID WriteMm7(UINTN Value);

// Returns as many low bits of MM7 as a UINTN holds: on IA-32 bits 31:0 by one 32-bit movd (bits
// 63:32 are not read); then `emms`, as WriteMm7.
UINTN ReadMm7();
