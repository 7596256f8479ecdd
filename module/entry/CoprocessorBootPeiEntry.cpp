// The PEIM entry point.
#include "entry/CoprocessorBootPeiEntry.h"

#include "entry/PpiInstance.h"
#include "pei/PeiServicesLib.h"
#include "pei/PeiServicesPointer.h"

// Runs the module's start-up as two ordered steps: the PEI services pointer is saved first,
// because PeiInstallPpi takes it from MM7 and not from an argument, and only then is the
// descriptor installed. The entry point returns the second step's status alone.
EFI_STATUS RunModuleConstructors(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                 CONST EFI_PEI_SERVICES **PeiServices) {
  SavePeiServicesPointer(PeiServices);
  return EFI_SUCCESS;
}

EFI_STATUS InstallCoprocessorBootPpi(EFI_PEI_FILE_HANDLE /*FileHandle*/,
                                     CONST EFI_PEI_SERVICES ** /*PeiServices*/) {
  return PeiInstallPpi(&CoprocessorBootPpiDescriptor);
}

extern "C" EFI_STATUS EFIAPI CoprocessorBootPeiEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                                     CONST EFI_PEI_SERVICES **PeiServices) {
  RunModuleConstructors(FileHandle, PeiServices);
  return InstallCoprocessorBootPpi(FileHandle, PeiServices);
}
