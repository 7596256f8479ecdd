// HOB list walk.
#include "pei/HobLib.h"

#include "pei/GuidLib.h"
#include "pei/PeiServicesLib.h"

namespace {

// Moves *Hob on by its HobLength and takes that from *BytesLeft. Returns FALSE, leaving both as
// they are, when the HobLength is below 8 (the walk would not move on) or exceeds *BytesLeft.
BOOLEAN StepOver(CONST EFI_HOB_GENERIC_HEADER **Hob, UINTN *BytesLeft) {
  UINTN Length = (*Hob)->HobLength;
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Length > *BytesLeft) {
    return FALSE;
  }
  *BytesLeft -= Length;
  *Hob = reinterpret_cast<CONST EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<CONST UINT8 *>(*Hob) +
                                                          Length);
  return TRUE;
}

// FindNextHobOfType on the budget *BytesLeft, which it uses up by the bytes stepped over. Each
// step takes at least 8 bytes, so the walk ends.
CONST EFI_HOB_GENERIC_HEADER *FindTypeWithin(UINT16 Type, CONST EFI_HOB_GENERIC_HEADER *Hob,
                                             UINTN *BytesLeft) {
  if (Hob == nullptr) {
    return nullptr;
  }
  do {
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Hob->HobType == Type) {
      return Hob;
    }
  } while (StepOver(&Hob, BytesLeft));
  return nullptr;
}

} // namespace

VOID *GetHobListHead() {
  VOID *HobList = nullptr;
  if (PeiGetHobList(&HobList) != EFI_SUCCESS) {
    return nullptr;
  }
  return HobList;
}

VOID *FindNextHobOfType(UINT16 Type, CONST VOID *Start) {
  UINTN BytesLeft = HobWalkBudget(reinterpret_cast<UINTN>(Start));
  return const_cast<EFI_HOB_GENERIC_HEADER *>(
      FindTypeWithin(Type, static_cast<CONST EFI_HOB_GENERIC_HEADER *>(Start), &BytesLeft));
}

// The type walk and the name test in one pass: every HOB is examined once, in list order, and one
// step over each HOB that is not the one sought, so the search ends where the type walk of
// FindNextHobOfType followed by a step past each GUID-extension HOB of another name would.
VOID *FindNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *Start) {
  UINTN BytesLeft = HobWalkBudget(reinterpret_cast<UINTN>(Start));
  CONST auto *Hob = static_cast<CONST EFI_HOB_GENERIC_HEADER *>(Start);
  if (Hob == nullptr) {
    return nullptr;
  }
  do {
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    CONST auto *GuidHob = reinterpret_cast<CONST EFI_HOB_GUID_TYPE *>(Hob);
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && GuidsEqual(Guid, &GuidHob->Name)) {
      return const_cast<EFI_HOB_GUID_TYPE *>(GuidHob);
    }
  } while (StepOver(&Hob, &BytesLeft));
  return nullptr;
}

VOID *FindFirstGuidHob(CONST EFI_GUID *Guid) {
  return FindNextGuidHob(Guid, GetHobListHead());
}
