// PEI service wrappers over the pointer kept in MM7.
#include "pei/PeiServicesLib.h"

#include "pei/PeiServicesPointer.h"

EFI_STATUS PeiInstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  CONST EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  // The value from MM7 points at a pointer to the services table, so it is dereferenced once to
  // reach the member and handed over undereferenced as the first argument.
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

EFI_STATUS PeiLocatePpi(CONST EFI_GUID *Guid, UINTN Instance,
                        EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  CONST EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

// GetHobListHead calls this on each use and turns a status other than EFI_SUCCESS into a null list
// head.
EFI_STATUS PeiGetHobList(VOID **HobList) {
  CONST EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->GetHobList(PeiServices, HobList);
}

EFI_STATUS PeiCreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  CONST EFI_PEI_SERVICES **PeiServices = LoadPeiServicesPointer();
  return (*PeiServices)->CreateHob(PeiServices, Type, Length, Hob);
}
