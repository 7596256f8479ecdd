// Slot 3: action dispatch.
#include "handshake/CoprocessorBootServices.h"
#include "reset/ResetPlatform.h"

EFI_STATUS EFIAPI PerformCoprocessorAction(CONST EFI_PEI_SERVICES ** /*PeiServices*/,
                                           UINT8 Action) {
  // The reset sequencer itself refuses every code but warm, cold and global and then touches
  // nothing, so every other action is the "nothing" that it stands for.
  ResetPlatform(Action);
  return EFI_SUCCESS;
}
