/** @file
  EFI_PEI_STALL_PPI of the PI layout.
**/
#ifndef CPBOOT_PI_STALL_PPI_H_
#define CPBOOT_PI_STALL_PPI_H_

#include "Pi/PiPeiServices.h"

/* Declared ahead of its body because the Stall signature takes a pointer to the struct that holds
   it. */
typedef struct EFI_PEI_STALL_PPI EFI_PEI_STALL_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_STALL)(CONST EFI_PEI_SERVICES **PeiServices,
                                          CONST EFI_PEI_STALL_PPI *This, UINTN Microseconds);

struct EFI_PEI_STALL_PPI {
  UINTN Resolution;
  EFI_PEI_STALL Stall;
};

/* With 4-byte pointers, Resolution fills bytes 0-3 and Stall bytes 4-7; wider targets skip the
   check. */
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || sizeof(EFI_PEI_STALL_PPI) == 8, "Stall PPI on IA-32");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_STALL_PPI, Stall) == 4,
                     "Stall at 4");

#endif
