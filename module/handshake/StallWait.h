// One step of a bounded wait through the Stall PPI.
#pragma once

#include "Pi/PiStallPpi.h"

// Calls Stall(PeiServices, StallPpi, Microseconds); its status is not looked at.
inline VOID StallFor(CONST EFI_PEI_SERVICES **PeiServices, CONST EFI_PEI_STALL_PPI *StallPpi,
                     UINTN Microseconds) {
  StallPpi->Stall(PeiServices, StallPpi, Microseconds);
}
