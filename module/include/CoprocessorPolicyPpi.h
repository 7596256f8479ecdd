/** @file
  COPROCESSOR_POLICY_PPI: the platform's settings for CoprocessorBootPei, installed by a platform
  module before NotifyMemoryReady (slot 2) runs.

  The module knows the first two bytes. It reads DoorbellDisabled only, and only where the
  doorbell step could run; it writes nothing. A platform's PPI may go on past these two bytes.
  Without the PPI the doorbell step is skipped.
**/
#ifndef COPROCESSOR_POLICY_PPI_H_
#define COPROCESSOR_POLICY_PPI_H_

#include "CoprocessorBootBase.h"

// 98191174-0B26-4106-AF02-D04551E8052B
#define COPROCESSOR_POLICY_PPI_GUID_VALUE                                                          \
  {                                                                                                \
    0x98191174, 0x0B26, 0x4106, {                                                                  \
      0xAF, 0x02, 0xD0, 0x45, 0x51, 0xE8, 0x05, 0x2B                                               \
    }                                                                                              \
  }

typedef struct COPROCESSOR_POLICY_PPI {
  UINT8 Reserved0;        // not read
  UINT8 DoorbellDisabled; // 0: the doorbell step may run; anything else: it is skipped
} COPROCESSOR_POLICY_PPI;

COPROCESSOR_BOOT_EXTERN_C_BEGIN
// The GUID as the package declaration (or the PEIM itself) defines it.
extern EFI_GUID gCoprocessorPolicyPpiGuid;
// The module's own constant copy, defined in its image (and in its host build) only.
extern CONST EFI_GUID COPROCESSOR_POLICY_PPI_GUID;
COPROCESSOR_BOOT_EXTERN_C_END

CPBOOT_STATIC_ASSERT(CPBOOT_OFFSET_OF(COPROCESSOR_POLICY_PPI, DoorbellDisabled) == 1,
                     "DoorbellDisabled at 1");

#endif
