/** @file
  The doorbell HOB: a 32-byte GUID-extension HOB that CoprocessorBootPei leaves in the HOB list
  for later boot phases.

  NotifyMemoryReady (slot 2) creates it when the doorbell step runs: on a chipset of the per-pin
  GPIO family, with bit 0 of the doorbell block's status set, a MemoryStatus other than 1 and the
  doorbell not disabled by COPROCESSOR_POLICY_PPI. Its data then holds the DoorbellValue that was
  handed to the co-processor's doorbell. Where the step never ran there is no such HOB. With more
  than one call that ran the step, every call adds a HOB but fills the one nearest the head of
  the list, so that one holds the latest value and later ones hold zeros. The PEI Foundation owns
  the HOB; it moves with the HOB list to permanent memory.
**/
#ifndef DOORBELL_HOB_H_
#define DOORBELL_HOB_H_

#include "CoprocessorBootBase.h"

#if !defined(EFI_HOB_TYPE_GUID_EXTENSION)
#if defined(CPBOOT_PI_BASE_H_)
#include "Pi/PiHob.h"
#else
#error "DoorbellHob.h: include the PI framework's HOB definitions (PiPei.h brings them) first"
#endif
#endif

// 1E94F097-5ACD-4089-B2E3-B9A5C879A70C
#define DOORBELL_HOB_GUID_VALUE                                                                    \
  {                                                                                                \
    0x1E94F097, 0x5ACD, 0x4089, {                                                                  \
      0xB2, 0xE3, 0xB9, 0xA5, 0xC8, 0x79, 0xA7, 0x0C                                               \
    }                                                                                              \
  }

typedef struct DOORBELL_HOB_DATA {
  UINT32 Value;    // DoorbellValue of the latest call that ran the doorbell step
  UINT32 Reserved; // 0
} DOORBELL_HOB_DATA;

// The whole HOB: Header.Header.HobType is EFI_HOB_TYPE_GUID_EXTENSION, Header.Header.HobLength
// 32, Header.Name DOORBELL_HOB_GUID_VALUE.
typedef struct DOORBELL_HOB {
  EFI_HOB_GUID_TYPE Header;
  DOORBELL_HOB_DATA Data;
} DOORBELL_HOB;

COPROCESSOR_BOOT_EXTERN_C_BEGIN
// The GUID as the package declaration (or the PEIM itself) defines it.
extern EFI_GUID gDoorbellHobGuid;
COPROCESSOR_BOOT_EXTERN_C_END

CPBOOT_STATIC_ASSERT(sizeof(DOORBELL_HOB_DATA) == 8, "doorbell HOB data is 8 bytes");
CPBOOT_STATIC_ASSERT(sizeof(DOORBELL_HOB) == 0x20, "doorbell HOB is 32 bytes");
CPBOOT_STATIC_ASSERT(CPBOOT_OFFSET_OF(DOORBELL_HOB, Data) == 0x18, "doorbell data at 0x18");

#endif
