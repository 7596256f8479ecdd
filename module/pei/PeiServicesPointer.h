// The PEI services pointer, kept in bits 31:0 of MM7 from the entry on. No copy is kept in memory:
// every use reads MM7 again.
#pragma once

#include "Pi/PiPeiServices.h"

// Writes PeiServices, zero-extended to 64 bits, to MM7. Called once, by the entry.
VOID SavePeiServicesPointer(CONST EFI_PEI_SERVICES **PeiServices);

// Returns bits 31:0 of MM7 as the PEI services pointer; bits 63:32 are ignored.
CONST EFI_PEI_SERVICES **LoadPeiServicesPointer();
