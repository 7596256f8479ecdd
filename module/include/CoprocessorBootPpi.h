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

// Slot 0. Reads CP_READINESS, then CP_STATUS; on the stand-aside pattern returns 0 at once, with
// no PPI lookup. Otherwise locates the Stall PPI and waits up to 5000 x 1000 us for bit 16 of
// CP_READINESS. Returns bits 5:0 of the last read when it was seen within the limit, else 0.
// Without a Stall PPI it makes no wait and returns 0 unless bit 16 was set on the first read.
typedef UINT32(EFIAPI *COPROCESSOR_WAIT_FOR_READY)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   CONST COPROCESSOR_BOOT_PPI *This);

// Slot 1. Waits up to 50 x 1000 us for bit 8 of CP_BOOT_STATUS. Within the limit: bit 7 clears
// bit 7 of the LPC bridge's register 0xA2 and requests a warm reset, else bit 4 stores 1 into
// *Flag. At the limit *Flag = 1. Without a Stall PPI the wait ends at once as at its limit. A
// CP_BOOT_STATUS of all ones (no co-processor answers) ends the wait and counts as the limit,
// never as a reset request. A NULL Flag receives nothing. Returns the status of the Stall PPI
// lookup on every path but the reset path (EFI_SUCCESS when the reset request comes back).
typedef EFI_STATUS(EFIAPI *COPROCESSOR_CHECK_BOOT_STATUS)(CONST EFI_PEI_SERVICES **PeiServices,
                                                          CONST COPROCESSOR_BOOT_PPI *This,
                                                          UINT8 *Flag);

// Slot 2. Called once permanent memory is installed. The doorbell exchange (on per-pin-GPIO
// chipsets, when DB_STATUS bit 0 is set, MemoryStatus is not 1 and the policy does not disable
// the doorbell; it leaves the doorbell HOB of DoorbellHob.h), then the memory-ready message, the
// wait of up to 5000 x 1000 us for CP_STATUS bits 31:28 and the action named by its bits 27:25.
// Returns EFI_SUCCESS.
typedef EFI_STATUS(EFIAPI *COPROCESSOR_NOTIFY_MEMORY_READY)(CONST EFI_PEI_SERVICES **PeiServices,
                                                            CONST COPROCESSOR_BOOT_PPI *This,
                                                            UINT8 MemoryStatus,
                                                            UINT32 DoorbellValue,
                                                            UINT32 DoorbellMode);

// Slot 3. Performs action code Action: a warm (1), cold (2) or global (6) reset, nothing for any
// other code. PeiServices is not read. Returns EFI_SUCCESS whenever it returns.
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
