// GUIDs of the consumed PPIs, and the Stall PPI lookup.
#include "pei/ConsumedPpis.h"

#include "pei/PeiServicesLib.h"

extern "C" CONST EFI_GUID EFI_PEI_STALL_PPI_GUID = {
    0x1F4C6F90, 0xB06B, 0x48D8, {0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56}};
extern "C" CONST EFI_GUID COPROCESSOR_POLICY_PPI_GUID = {
    0x98191174, 0x0B26, 0x4106, {0xAF, 0x02, 0xD0, 0x45, 0x51, 0xE8, 0x05, 0x2B}};
extern "C" CONST EFI_GUID RESET_SUPPORT_PPI_GUID = {
    0xF38D1338, 0xAF7A, 0x4FB6, {0x91, 0xDB, 0x1A, 0x9C, 0x21, 0x83, 0x57, 0x0D}};

VOID *LocatePpiOrNull(CONST EFI_GUID *Guid, EFI_STATUS *Status) {
  VOID *Ppi;
  *Status = PeiLocatePpi(Guid, 0, nullptr, &Ppi);
  // Whatever a failed lookup left in Ppi, nothing is to be called through it.
  return *Status == EFI_SUCCESS ? Ppi : nullptr;
}

CONST EFI_PEI_STALL_PPI *LocateStallPpi(EFI_STATUS *Status) {
  return static_cast<CONST EFI_PEI_STALL_PPI *>(LocatePpiOrNull(&EFI_PEI_STALL_PPI_GUID, Status));
}
