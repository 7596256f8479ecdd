// HOB list walk and GUID-extension HOB search. The list belongs to the PEI Foundation and is only
// read here.
#pragma once

#include "Pi/PiHob.h"

// Upper bound on the HOBs one search visits; a list longer than this is treated as malformed.
constexpr UINTN kMaxHobsWalked = 0x10000;

// Returns the first HOB of the list as GetHobList reports it now, or NULL when GetHobList fails.
VOID *GetHobListHead();

// Returns the first HOB at or after Start (Start itself included) whose HobType is Type, or NULL
// at the end-of-list HOB (so Type 0xFFFF always gives NULL). The walk also ends with NULL where it
// would have to step over a HOB whose HobLength is below 8, at a NULL Start, or after
// kMaxHobsWalked HOBs.
VOID *FindNextHobOfType(UINT16 Type, CONST VOID *Start);

// Returns the first GUID-extension HOB at or after Start whose Name equals *Guid, or NULL. The
// result points at the HOB's header; its data starts 24 bytes further on.
VOID *FindNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *Start);

// Returns the GUID-extension HOB named *Guid nearest the head of the list, or NULL.
VOID *FindFirstGuidHob(CONST EFI_GUID *Guid);
