/** @file
  HOB headers of the PI layout that this module reads and creates.
**/
#ifndef CPBOOT_PI_HOB_H_
#define CPBOOT_PI_HOB_H_

#include "Pi/PiBase.h"

#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // Data follows, HobLength - sizeof(EFI_HOB_GUID_TYPE) bytes.
} EFI_HOB_GUID_TYPE;

CPBOOT_STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "generic HOB header is 8 bytes");
CPBOOT_STATIC_ASSERT(CPBOOT_OFFSET_OF(EFI_HOB_GENERIC_HEADER, HobLength) == 2, "HobLength");
CPBOOT_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
CPBOOT_STATIC_ASSERT(CPBOOT_OFFSET_OF(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB name");

#endif
