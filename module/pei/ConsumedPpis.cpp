// GUIDs of the consumed PPIs and the doorbell HOB, and the Stall PPI lookup.
#include "pei/ConsumedPpis.h"

#include "pei/PeiServicesLib.h"

extern "C" CONST EFI_GUID EFI_PEI_STALL_PPI_GUID = {
    0x1F4C6F90, 0xB06B, 0x48D8, {0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56}};
extern "C" CONST EFI_GUID COPROCESSOR_POLICY_PPI_GUID = {
    0x98191174, 0x0B26, 0x4106, {0xAF, 0x02, 0xD0, 0x45, 0x51, 0xE8, 0x05, 0x2B}};
extern "C" CONST EFI_GUID RESET_SUPPORT_PPI_GUID = {
    0xF38D1338, 0xAF7A, 0x4FB6, {0x91, 0xDB, 0x1A, 0x9C, 0x21, 0x83, 0x57, 0x0D}};
extern "C" CONST EFI_GUID DOORBELL_HOB_GUID = {
    0x1E94F097, 0x5ACD, 0x4089, {0xB2, 0xE3, 0xB9, 0xA5, 0xC8, 0x79, 0xA7, 0x0C}};

EFI_STATUS LocateStallPpi(CONST EFI_PEI_STALL_PPI **StallPpi) {
  // Preset so that a failed lookup leaves nothing to call through.
  VOID *Ppi = nullptr;
  EFI_STATUS Status = PeiLocatePpi(&EFI_PEI_STALL_PPI_GUID, 0, nullptr, &Ppi);
  *StallPpi = Status == EFI_SUCCESS ? static_cast<CONST EFI_PEI_STALL_PPI *>(Ppi) : nullptr;
  return Status;
}
