// PEI services pointer in MM7.
#include "pei/PeiServicesPointer.h"

#include "hw/Mm7.h"

VOID SavePeiServicesPointer(CONST EFI_PEI_SERVICES **PeiServices) {
  WriteMm7(static_cast<UINT64>(reinterpret_cast<UINTN>(PeiServices)));
}

CONST EFI_PEI_SERVICES **LoadPeiServicesPointer() {
  // A 32-bit pointer lives in bits 31:0; on a host build the whole pointer was stored.
  constexpr UINT64 kPointerMask = sizeof(VOID *) == 4 ? 0xFFFFFFFFull : ~0ull;
  return reinterpret_cast<CONST EFI_PEI_SERVICES **>(static_cast<UINTN>(ReadMm7() & kPointerMask));
}
