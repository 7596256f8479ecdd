// The four services of COPROCESSOR_BOOT_PPI, in slot order. Each one's contract is written once,
// at its slot type in CoprocessorBootPpi.h.
#pragma once

#include "CoprocessorBootPpi.h"

// Slot 0: COPROCESSOR_WAIT_FOR_READY.
UINT32 EFIAPI WaitForCoprocessorReady(CONST EFI_PEI_SERVICES **PeiServices,
                                      CONST COPROCESSOR_BOOT_PPI *This);

// Slot 1: COPROCESSOR_CHECK_BOOT_STATUS.
EFI_STATUS EFIAPI CheckCoprocessorBootStatus(CONST EFI_PEI_SERVICES **PeiServices,
                                             CONST COPROCESSOR_BOOT_PPI *This, UINT8 *Flag);

// Slot 2: COPROCESSOR_NOTIFY_MEMORY_READY.
EFI_STATUS EFIAPI NotifyMemoryReady(CONST EFI_PEI_SERVICES **PeiServices,
                                    CONST COPROCESSOR_BOOT_PPI *This, UINT8 MemoryStatus,
                                    UINT32 DoorbellValue, UINT32 DoorbellMode);

// Slot 3: COPROCESSOR_PERFORM_ACTION.
EFI_STATUS EFIAPI PerformCoprocessorAction(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Action);
