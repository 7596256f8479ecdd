// EFI_PEI_STALL_PPI of the PI specification.
#pragma once

#include "Pi/PiPeiServices.h"

struct EFI_PEI_STALL_PPI;

using EFI_PEI_STALL = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                           CONST EFI_PEI_STALL_PPI *This, UINTN Microseconds);

struct EFI_PEI_STALL_PPI {
  UINTN Resolution;
  EFI_PEI_STALL Stall;
};

static_assert(!kIa32Layout || sizeof(EFI_PEI_STALL_PPI) == 8, "Stall PPI on IA-32");
static_assert(!kIa32Layout || __builtin_offsetof(EFI_PEI_STALL_PPI, Stall) == 4, "Stall at 4");
