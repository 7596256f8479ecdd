/** @file
  COPROCESSOR_BOOT_PPI: the boot-time handshake with the firmware co-processor behind PCI 0:22.0.

  A PEIM locates this PPI by its GUID (gCoprocessorBootPpiGuid) and calls its services with its
  own PEI services pointer first. That pointer is used only as the first argument of Stall; every
  PEI service that the module calls is reached through the pointer the module kept in MM7 at its
  entry, so MM7 must hold the current PEI services pointer whenever a service runs
  (docs/integration.md, "Preconditions"). Services are called on the boot processor only.
**/
#ifndef COPROCESSOR_BOOT_PPI_H_
#define COPROCESSOR_BOOT_PPI_H_

#include "CoprocessorBootBase.h"

// 794A0DEB-C971-4E7B-8AF2-D0BF3CCA2698
#define COPROCESSOR_BOOT_PPI_GUID_VALUE                                                            \
  {                                                                                                \
    0x794A0DEB, 0xC971, 0x4E7B, {                                                                  \
      0x8A, 0xF2, 0xD0, 0xBF, 0x3C, 0xCA, 0x26, 0x98                                               \
    }                                                                                              \
  }

// The interface number in Revision: the layout and contracts below.
#define COPROCESSOR_BOOT_PPI_REVISION 1

typedef struct COPROCESSOR_BOOT_PPI COPROCESSOR_BOOT_PPI;

// Slot 0. Waits up to 5000 x 1000 us for bit 16 of CP_READINESS. Returns its bits 5:0 when it was
// seen within the limit, else 0; returns 0 at once when CP_STATUS shows the stand-aside pattern.
typedef UINT32(EFIAPI *COPROCESSOR_WAIT_FOR_READY)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   CONST COPROCESSOR_BOOT_PPI *This);

// Slot 1. Waits up to 50 x 1000 us for bit 8 of CP_BOOT_STATUS; a warm reset on bit 7, *Flag = 1
// on bit 4 or on the timeout. A CP_BOOT_STATUS of all ones (no co-processor answers) counts as
// the timeout, never as a reset request. Flag may be NULL. Returns the status of the Stall PPI
// lookup (EFI_SUCCESS when the reset request comes back).
typedef EFI_STATUS(EFIAPI *COPROCESSOR_CHECK_BOOT_STATUS)(CONST EFI_PEI_SERVICES **PeiServices,
                                                          CONST COPROCESSOR_BOOT_PPI *This,
                                                          UINT8 *Flag);

// Slot 2. The doorbell exchange on one chipset family (which leaves the doorbell HOB of
// DoorbellHob.h), then the memory-ready message, the wait for the co-processor's answer and the
// action that it names. Called once permanent memory is installed. Returns EFI_SUCCESS.
typedef EFI_STATUS(EFIAPI *COPROCESSOR_NOTIFY_MEMORY_READY)(CONST EFI_PEI_SERVICES **PeiServices,
                                                            CONST COPROCESSOR_BOOT_PPI *This,
                                                            UINT8 MemoryStatus,
                                                            UINT32 DoorbellValue,
                                                            UINT32 DoorbellMode);

// Slot 3. Performs action code Action: a warm (1), cold (2) or global (6) reset, nothing for any
// other code. The first parameter is not read. Returns EFI_SUCCESS whenever it returns.
typedef EFI_STATUS(EFIAPI *COPROCESSOR_PERFORM_ACTION)(CONST EFI_PEI_SERVICES **PeiServices,
                                                       UINT8 Action);

struct COPROCESSOR_BOOT_PPI {
  UINT32 Revision; // COPROCESSOR_BOOT_PPI_REVISION
  COPROCESSOR_WAIT_FOR_READY WaitForCoprocessorReady;
  COPROCESSOR_CHECK_BOOT_STATUS CheckCoprocessorBootStatus;
  COPROCESSOR_NOTIFY_MEMORY_READY NotifyMemoryReady;
  COPROCESSOR_PERFORM_ACTION PerformCoprocessorAction;
};

COPROCESSOR_BOOT_EXTERN_C_BEGIN
// The GUID as a platform's build defines it from the package declaration (CoprocessorBootPkg.dec)
// or as a PEIM defines it itself from COPROCESSOR_BOOT_PPI_GUID_VALUE.
extern EFI_GUID gCoprocessorBootPpiGuid;
// The module's own constant copy, defined in its image (and in its host build) only.
extern CONST EFI_GUID COPROCESSOR_BOOT_PPI_GUID;
COPROCESSOR_BOOT_EXTERN_C_END

CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || sizeof(COPROCESSOR_BOOT_PPI) == 20,
                     "COPROCESSOR_BOOT_PPI on IA-32");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 ||
                         CPBOOT_OFFSET_OF(COPROCESSOR_BOOT_PPI, WaitForCoprocessorReady) == 4,
                     "slot 0");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 ||
                         CPBOOT_OFFSET_OF(COPROCESSOR_BOOT_PPI, CheckCoprocessorBootStatus) == 8,
                     "slot 1");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 ||
                         CPBOOT_OFFSET_OF(COPROCESSOR_BOOT_PPI, NotifyMemoryReady) == 12,
                     "slot 2");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 ||
                         CPBOOT_OFFSET_OF(COPROCESSOR_BOOT_PPI, PerformCoprocessorAction) == 16,
                     "slot 3");

#endif
