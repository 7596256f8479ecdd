// The doorbell HOB: a 32-byte GUID-extension HOB named DOORBELL_HOB_GUID, left in the HOB list
// for later boot phases.
#pragma once

#include "Pi/PiHob.h"

struct DOORBELL_HOB_DATA {
  UINT32 Value;    // DoorbellValue of the latest call that passed the doorbell gate
  UINT32 Reserved; // 0
};

struct DOORBELL_HOB {
  EFI_HOB_GUID_TYPE Header;
  DOORBELL_HOB_DATA Data;
};

static_assert(sizeof(DOORBELL_HOB_DATA) == 8, "doorbell HOB data is 8 bytes");
static_assert(sizeof(DOORBELL_HOB) == 0x20, "doorbell HOB is 32 bytes");
static_assert(__builtin_offsetof(DOORBELL_HOB, Data) == 0x18, "doorbell data at 0x18");
