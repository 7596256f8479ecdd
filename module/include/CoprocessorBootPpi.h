// COPROCESSOR_BOOT_PPI: the boot-time handshake with the firmware co-processor behind PCI 0:22.0.
//
// A PEIM locates this PPI by COPROCESSOR_BOOT_PPI_GUID and calls its services with its own PEI
// services pointer first. That pointer is used only as the first argument of Stall; every PEI
// service that the module calls is reached through the pointer the module kept at its entry.
#pragma once

#include "Pi/PiPeiServices.h"

// 794A0DEB-C971-4E7B-8AF2-D0BF3CCA2698
#define COPROCESSOR_BOOT_PPI_GUID_VALUE                                                            \
  {                                                                                                \
    0x794A0DEB, 0xC971, 0x4E7B, {                                                                  \
      0x8A, 0xF2, 0xD0, 0xBF, 0x3C, 0xCA, 0x26, 0x98                                               \
    }                                                                                              \
  }

extern "C" CONST EFI_GUID COPROCESSOR_BOOT_PPI_GUID;

struct COPROCESSOR_BOOT_PPI;

// Slot 0. Waits up to 5000 x 1000 us for bit 16 of CP_READINESS. Returns its bits 5:0 when it was
// seen within the limit, else 0; returns 0 at once when CP_STATUS shows the stand-aside pattern.
using COPROCESSOR_WAIT_FOR_READY = UINT32(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                    CONST COPROCESSOR_BOOT_PPI *This);

// Slot 1. Waits up to 50 x 1000 us for bit 8 of CP_BOOT_STATUS; a warm reset on bit 7, *Flag = 1
// on bit 4 or on the timeout. A CP_BOOT_STATUS of all ones (no co-processor answers) counts as
// the timeout, never as a reset request. Flag may be NULL. Returns the status of the Stall PPI
// lookup (EFI_SUCCESS when the reset request comes back).
using COPROCESSOR_CHECK_BOOT_STATUS = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                           CONST COPROCESSOR_BOOT_PPI *This,
                                                           UINT8 *Flag);

// Slot 2. The doorbell exchange on one chipset family, then the memory-ready message, the wait for
// the co-processor's answer and the action that it names. Returns EFI_SUCCESS.
using COPROCESSOR_NOTIFY_MEMORY_READY = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                             CONST COPROCESSOR_BOOT_PPI *This,
                                                             UINT8 MemoryStatus,
                                                             UINT32 DoorbellValue,
                                                             UINT32 DoorbellMode);

// Slot 3. Performs action code Action: a warm (1), cold (2) or global (6) reset, nothing for any
// other code. The first parameter is not read. Returns EFI_SUCCESS whenever it returns.
using COPROCESSOR_PERFORM_ACTION = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                        UINT8 Action);

struct COPROCESSOR_BOOT_PPI {
  UINT32 Revision;
  COPROCESSOR_WAIT_FOR_READY WaitForCoprocessorReady;
  COPROCESSOR_CHECK_BOOT_STATUS CheckCoprocessorBootStatus;
  COPROCESSOR_NOTIFY_MEMORY_READY NotifyMemoryReady;
  COPROCESSOR_PERFORM_ACTION PerformCoprocessorAction;
};

constexpr UINT32 COPROCESSOR_BOOT_PPI_REVISION = 1;

static_assert(!kIa32Layout || sizeof(COPROCESSOR_BOOT_PPI) == 20, "COPROCESSOR_BOOT_PPI on IA-32");
static_assert(!kIa32Layout ||
                  __builtin_offsetof(COPROCESSOR_BOOT_PPI, WaitForCoprocessorReady) == 4,
              "slot 0");
static_assert(!kIa32Layout ||
                  __builtin_offsetof(COPROCESSOR_BOOT_PPI, CheckCoprocessorBootStatus) == 8,
              "slot 1");
static_assert(!kIa32Layout || __builtin_offsetof(COPROCESSOR_BOOT_PPI, NotifyMemoryReady) == 12,
              "slot 2");
static_assert(!kIa32Layout ||
                  __builtin_offsetof(COPROCESSOR_BOOT_PPI, PerformCoprocessorAction) == 16,
              "slot 3");
