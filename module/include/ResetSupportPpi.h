/** @file
  RESET_SUPPORT_PPI: the platform's part in the resets that CoprocessorBootPei performs, installed
  by a platform module before a reset can be requested (slots 1 to 3).

  The module calls two of its functions, with no PEI services or PPI pointer, and ignores their
  results; the members between them are not read. Both run with MM7 holding the PEI services
  pointer and must leave it so (docs/integration.md, "Preconditions").
**/
#ifndef RESET_SUPPORT_PPI_H_
#define RESET_SUPPORT_PPI_H_

#include "CoprocessorBootBase.h"

// F38D1338-AF7A-4FB6-91DB-1A9C2183570D
#define RESET_SUPPORT_PPI_GUID_VALUE                                                               \
  {                                                                                                \
    0xF38D1338, 0xAF7A, 0x4FB6, {                                                                  \
      0x91, 0xDB, 0x1A, 0x9C, 0x21, 0x83, 0x57, 0x0D                                               \
    }                                                                                              \
  }

// The reset type that NotifyResetType receives: 2, a cold reset (the only one it is called for).
#define RESET_SUPPORT_RESET_TYPE_COLD 2

// Called once on the cold-reset path, with RESET_SUPPORT_RESET_TYPE_COLD, after the reset control
// port was read and before PrepareForReset.
typedef VOID(EFIAPI *RESET_SUPPORT_NOTIFY_RESET_TYPE)(UINT32 ResetType);

// Called once on every reset request, as the last call before the write of the reset control
// port 0xCF9.
typedef VOID(EFIAPI *RESET_SUPPORT_PREPARE_FOR_RESET)(VOID);

typedef struct RESET_SUPPORT_PPI {
  RESET_SUPPORT_NOTIFY_RESET_TYPE NotifyResetType;
  VOID *Reserved1; // not read
  VOID *Reserved2; // not read
  RESET_SUPPORT_PREPARE_FOR_RESET PrepareForReset;
} RESET_SUPPORT_PPI;

COPROCESSOR_BOOT_EXTERN_C_BEGIN
// The GUID as the package declaration (or the PEIM itself) defines it.
extern EFI_GUID gResetSupportPpiGuid;
// The module's own constant copy, defined in its image (and in its host build) only.
extern CONST EFI_GUID RESET_SUPPORT_PPI_GUID;
COPROCESSOR_BOOT_EXTERN_C_END

CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || sizeof(RESET_SUPPORT_PPI) == 16,
                     "RESET_SUPPORT_PPI on IA-32");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(RESET_SUPPORT_PPI, PrepareForReset) == 12,
                     "PrepareForReset at 12");

#endif
