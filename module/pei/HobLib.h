// HOB list walk and GUID-extension HOB search. The list belongs to the PEI Foundation and is only
// read here.
#pragma once

#include "Pi/PiHob.h"

// Upper bound on the bytes that one search moves forward, from its Start to the last HOB it
// examines, across every step of the search (a name search's type walks included). A PEI HOB list
// is tens of KiB on real boards and stays far below this; a list without an end-of-list HOB is
// given up within 16 MiB of its start instead of being walked across the address space (MMIO
// included).
constexpr UINTN kMaxHobBytesWalked = 0x1000000;

// The budget of a search from StartAddress: kMaxHobBytesWalked, or less where the top of the
// address space is nearer, so that every HOB examined after Start has its first 24 bytes (a
// GUID-extension header) below the top and no step wraps around.
constexpr UINTN HobWalkBudget(UINTN StartAddress) {
  UINTN Room = ~UINTN{0} - StartAddress; // bytes above the first byte of Start
  UINTN Reserve = sizeof(EFI_HOB_GUID_TYPE) - 1;
  if (Room < Reserve) {
    return 0;
  }
  return Room - Reserve < kMaxHobBytesWalked ? Room - Reserve : kMaxHobBytesWalked;
}

// Returns the first HOB of the list as GetHobList reports it now, or NULL when GetHobList fails.
VOID *GetHobListHead();

// Returns the first HOB at or after Start (Start itself included) whose HobType is Type, or NULL
// at the end-of-list HOB (so Type 0xFFFF always gives NULL). The walk also ends with NULL where it
// would have to step over a HOB whose HobLength is below 8, at a NULL Start, or where the next
// step would exceed the budget (HobWalkBudget of Start).
VOID *FindNextHobOfType(UINT16 Type, CONST VOID *Start);

// Returns the first GUID-extension HOB at or after Start whose Name equals *Guid, or NULL. The
// result points at the HOB's header; its data starts 24 bytes further on. The whole search, every
// HOB it steps over, shares one budget (HobWalkBudget of Start); it ends as FindNextHobOfType does.
VOID *FindNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *Start);

// Returns the GUID-extension HOB named *Guid nearest the head of the list, or NULL.
VOID *FindFirstGuidHob(CONST EFI_GUID *Guid);
