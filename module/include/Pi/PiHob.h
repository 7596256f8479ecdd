// HOB headers of the PI specification that this module reads and creates.
#pragma once

#include "Pi/PiBase.h"

constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
  // Data follows, HobLength - sizeof(EFI_HOB_GUID_TYPE) bytes.
};

static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "generic HOB header is 8 bytes");
static_assert(__builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2, "HobLength");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
static_assert(__builtin_offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB name");
