// Slot 3: action dispatch.
#include "handshake/CoprocessorBootServices.h"
#include "reset/ResetPlatform.h"

EFI_STATUS EFIAPI PerformCoprocessorAction(CONST EFI_PEI_SERVICES ** /*PeiServices*/,
                                           UINT8 Action) {
  if (Action == ResetTypeWarm || Action == ResetTypeCold || Action == ResetTypeGlobal) {
    ResetPlatform(Action);
  }
  return EFI_SUCCESS;
}
