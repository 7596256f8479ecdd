// PEI services pointer in MM7.
#include "pei/PeiServicesPointer.h"

#include "hw/Mm7.h"

VOID SavePeiServicesPointer(CONST EFI_PEI_SERVICES **PeiServices) {
  WriteMm7(reinterpret_cast<UINTN>(PeiServices));
}

CONST EFI_PEI_SERVICES **LoadPeiServicesPointer() {
  // A pointer-wide read: bits 31:0 on IA-32, so whatever a consumer left in bits 63:32 is ignored.
  return reinterpret_cast<CONST EFI_PEI_SERVICES **>(ReadMm7());
}
