// Calls into the PEI Foundation. Each wrapper reads the PEI services pointer from MM7, calls the
// member of the services table with that pointer and its own arguments unchanged, and returns the
// member's status unchanged.
#pragma once

#include "Pi/PiPeiServices.h"

// InstallPpi(PpiList).
EFI_STATUS PeiInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);

// LocatePpi(Guid, Instance, PpiDescriptor, Ppi).
EFI_STATUS PeiLocatePpi(CONST EFI_GUID *Guid, UINTN Instance,
                        EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);

// GetHobList(HobList).
EFI_STATUS PeiGetHobList(VOID **HobList);

// CreateHob(Type, Length, Hob).
EFI_STATUS PeiCreateHob(UINT16 Type, UINT16 Length, VOID **Hob);
