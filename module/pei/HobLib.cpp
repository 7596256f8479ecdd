// HOB list walk.
#include "pei/HobLib.h"

#include "pei/GuidLib.h"
#include "pei/PeiServicesLib.h"

namespace {

CONST EFI_HOB_GENERIC_HEADER *NextHob(CONST EFI_HOB_GENERIC_HEADER *Hob) {
  return reinterpret_cast<CONST EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<CONST UINT8 *>(Hob) +
                                                          Hob->HobLength);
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
  CONST auto *Hob = static_cast<CONST EFI_HOB_GENERIC_HEADER *>(Start);
  for (UINTN Visited = 0; Hob != nullptr && Visited < kMaxHobsWalked; ++Visited) {
    if (Hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Hob->HobType == Type) {
      return const_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
    }
    if (Hob->HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr; // malformed: a shorter HOB would keep the walk from moving on
    }
    Hob = NextHob(Hob);
  }
  return nullptr;
}

VOID *FindNextGuidHob(CONST EFI_GUID *Guid, CONST VOID *Start) {
  CONST VOID *Position = Start;
  for (UINTN Visited = 0; Visited < kMaxHobsWalked; ++Visited) {
    auto *Hob =
        static_cast<EFI_HOB_GUID_TYPE *>(FindNextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Position));
    if (Hob == nullptr) {
      return nullptr;
    }
    if (GuidsEqual(Guid, &Hob->Name)) {
      return Hob;
    }
    if (Hob->Header.HobLength < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return nullptr;
    }
    Position = NextHob(&Hob->Header);
  }
  return nullptr;
}

VOID *FindFirstGuidHob(CONST EFI_GUID *Guid) {
  return FindNextGuidHob(Guid, GetHobListHead());
}
