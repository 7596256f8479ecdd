// The module's entry point and its two steps.
#pragma once

#include "Pi/PiPeiServices.h"

// The PEIM entry point (EFI_PEIM_ENTRY_POINT2). Keeps PeiServices in MM7, then installs
// CoprocessorBootPpiDescriptor. Returns the status of InstallPpi. FileHandle is not read; no
// hardware is touched and no other PEI service is called.
extern "C" EFI_STATUS EFIAPI CoprocessorBootPeiEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                     CONST EFI_PEI_SERVICES **PeiServices);

// Stores PeiServices with SavePeiServicesPointer. Returns EFI_SUCCESS.
EFI_STATUS RunModuleConstructors(EFI_PEI_FILE_HANDLE FileHandle,
                                 CONST EFI_PEI_SERVICES **PeiServices);

// Installs CoprocessorBootPpiDescriptor through PeiInstallPpi (which takes the PEI services
// pointer from MM7) and returns its status unchanged. Reads neither argument.
EFI_STATUS InstallCoprocessorBootPpi(EFI_PEI_FILE_HANDLE FileHandle,
                                     CONST EFI_PEI_SERVICES **PeiServices);
