// The MMX register MM7, the module's home for the PEI services pointer. These two are the only
// functions of the module that touch an MMX register.
#pragma once

#include "Pi/PiBase.h"

// Loads MM7 with Value by one 64-bit move.
VOID WriteMm7(UINT64 Value);

// Returns the 64-bit content of MM7, read by one 64-bit move.
UINT64 ReadMm7();
