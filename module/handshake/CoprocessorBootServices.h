// The four services of COPROCESSOR_BOOT_PPI, in slot order. Signatures and results are those of
// the slot types in CoprocessorBootPpi.h.
#pragma once

#include "CoprocessorBootPpi.h"

// Slot 0. Reads CP_READINESS, then CP_STATUS; on the stand-aside pattern returns 0 with no PPI
// lookup. Otherwise locates the Stall PPI and polls CP_READINESS bit 16 with up to 5000 Stalls of
// 1000 us. Returns bits 5:0 of the last read when fewer than 5000 waits were needed, else 0.
// Without a Stall PPI it makes no wait and returns 0 unless bit 16 was set on the first read.
UINT32 EFIAPI WaitForCoprocessorReady(CONST EFI_PEI_SERVICES **PeiServices,
                                      CONST COPROCESSOR_BOOT_PPI *This);

// Slot 1. Polls CP_BOOT_STATUS bit 8 with up to 50 Stalls of 1000 us. Within the limit: bit 7
// clears LpcBridge 0xA2 bit 7 and requests a warm reset (returning EFI_SUCCESS if the machine
// still runs), else bit 4 stores 1 into *Flag. At the limit *Flag = 1. Returns the status of the
// Stall PPI lookup on every path but the reset path. Without a Stall PPI the wait ends at once as
// at its limit. A value of all ones (no co-processor answers) ends the wait and is handled as the
// limit, never as a reset request. A NULL Flag receives nothing.
EFI_STATUS EFIAPI CheckCoprocessorBootStatus(CONST EFI_PEI_SERVICES **PeiServices,
                                             CONST COPROCESSOR_BOOT_PPI *This, UINT8 *Flag);

// Slot 2. The doorbell exchange (per-pin-GPIO chipsets, DB_STATUS bit 0, MemoryStatus not 1,
// doorbell not disabled by policy), then the memory-ready message, the wait of up to 5000 x
// 1000 us for CP_STATUS bits 31:28 and the action in its bits 27:25. Returns EFI_SUCCESS.
EFI_STATUS EFIAPI NotifyMemoryReady(CONST EFI_PEI_SERVICES **PeiServices,
                                    CONST COPROCESSOR_BOOT_PPI *This, UINT8 MemoryStatus,
                                    UINT32 DoorbellValue, UINT32 DoorbellMode);

// Slot 3. Action 1, 2 or 6 requests the reset of that type; every other code does nothing.
// PeiServices is not read. Returns EFI_SUCCESS whenever it returns.
EFI_STATUS EFIAPI PerformCoprocessorAction(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Action);
