/** @file
  CoprocessorBootMm7Keeper: a platform PEIM for PEI Foundations that keep the PEI services pointer
  elsewhere than in MM7, where CoprocessorBootPei reads it.

  Dispatched before memory (listed in the PEI apriori file, before any PEIM that calls the
  module), its entry remembers the services pointer it was given, in a GUID-extension HOB named
  by the keeper's file GUID (D8097D73-F569-4FE4-A706-79D5E04EDCB5), and registers a notification
  on EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI. The HOB moves with the HOB list to permanent memory;
  the keeper has no writable data, so it runs in place from flash as well.

  When the PEI Foundation, now in permanent memory, installs that PPI, the notification receives
  the new services pointer. It writes it into MM7 only when bits 31:0 of MM7 still hold the
  pointer of the entry: any other content belongs to someone else (a PEI Foundation that keeps MM7
  itself has already written the new pointer). Every MM7 access is followed by `emms`, which
  leaves the x87 register stack empty again.

  PI leaves open the order in which notifications on one PPI run. A PEIM that calls the module
  from its own notification on the permanent-memory PPI may run before this one: it must check
  MM7 first (docs/integration.md, "Preconditions").
**/
#include "Pi/PiHob.h"
#include "Pi/PiPeiServices.h"
#include "Pi/PiPermanentMemoryPpi.h"

// D8097D73-F569-4FE4-A706-79D5E04EDCB5: the keeper's file GUID, and the name of its HOB.
#define MM7_KEEPER_GUID_VALUE                                                                      \
  {                                                                                                \
    0xD8097D73, 0xF569, 0x4FE4, {                                                                  \
      0xA7, 0x06, 0x79, 0xD5, 0xE0, 0x4E, 0xDC, 0xB5                                               \
    }                                                                                              \
  }

// The HOB list of a PEI phase is far shorter than this; a list without an end is given up here.
#define MAX_HOB_LIST_BYTES 0x400000

// The keeper's HOB: the services pointer of the entry, zero-extended.
typedef struct MM7_KEEPER_HOB {
  EFI_HOB_GUID_TYPE Header;
  UINT64 EntryServices;
} MM7_KEEPER_HOB;
CPBOOT_STATIC_ASSERT(sizeof(MM7_KEEPER_HOB) == 32, "keeper HOB is 32 bytes");

EFI_STATUS EFIAPI Mm7KeeperEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                 CONST EFI_PEI_SERVICES **PeiServices);

static CONST EFI_GUID mKeeperGuid = MM7_KEEPER_GUID_VALUE;
static CONST EFI_GUID mPermanentMemoryInstalledPpiGuid =
    EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;

// Bits 31:0 of MM7 by one movd, then emms.
static UINT32 ReadMm7Low(VOID) {
  UINT32 Value;
  __asm__ __volatile__("movd %%mm7, %0\n\temms" : "=r"(Value) : : "memory");
  return Value;
}

// MM7 = Value zero-extended by one movd, then emms.
static VOID WriteMm7(UINT32 Value) {
  __asm__ __volatile__("movd %0, %%mm7\n\temms" : : "r"(Value) : "mm7", "memory");
}

static BOOLEAN GuidEqual(CONST EFI_GUID *Guid1, CONST EFI_GUID *Guid2) {
  CONST UINT8 *Bytes1 = (CONST UINT8 *)Guid1;
  CONST UINT8 *Bytes2 = (CONST UINT8 *)Guid2;
  UINT32 Index;
  for (Index = 0; Index < sizeof(EFI_GUID); ++Index) {
    if (Bytes1[Index] != Bytes2[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// The keeper's HOB in the HOB list of this moment, or NULL.
static CONST MM7_KEEPER_HOB *FindKeeperHob(CONST EFI_PEI_SERVICES **PeiServices) {
  VOID *HobList = NULL;
  CONST UINT8 *Hob;
  UINTN Walked = 0;
  if ((*PeiServices)->GetHobList(PeiServices, &HobList) != EFI_SUCCESS || HobList == NULL) {
    return NULL;
  }
  for (Hob = (CONST UINT8 *)HobList; Walked < MAX_HOB_LIST_BYTES;) {
    CONST EFI_HOB_GENERIC_HEADER *Header = (CONST EFI_HOB_GENERIC_HEADER *)Hob;
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || Header->HobLength < 8) {
      return NULL;
    }
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        Header->HobLength >= sizeof(MM7_KEEPER_HOB) &&
        GuidEqual(&((CONST EFI_HOB_GUID_TYPE *)Hob)->Name, &mKeeperGuid)) {
      return (CONST MM7_KEEPER_HOB *)Hob;
    }
    Walked += Header->HobLength;
    Hob += Header->HobLength;
  }
  return NULL;
}

// The notification on EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI: PeiServices is the pointer of the
// PEI Foundation in permanent memory. Returns EFI_SUCCESS, and EFI_NOT_FOUND when the HOB of the
// entry is gone (MM7 is then left alone).
static EFI_STATUS EFIAPI KeepMm7(EFI_PEI_SERVICES **PeiServices,
                                 EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi) {
  CONST MM7_KEEPER_HOB *Hob = FindKeeperHob((CONST EFI_PEI_SERVICES **)PeiServices);
  (VOID) NotifyDescriptor;
  (VOID) Ppi;
  if (Hob == NULL) {
    return EFI_NOT_FOUND;
  }
  if (ReadMm7Low() == (UINT32)Hob->EntryServices) {
    WriteMm7((UINT32)(UINTN)PeiServices);
  }
  return EFI_SUCCESS;
}

static CONST EFI_PEI_NOTIFY_DESCRIPTOR mKeepMm7Notify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&mPermanentMemoryInstalledPpiGuid, KeepMm7};

// The entry: creates the keeper's HOB with PeiServices and registers KeepMm7. Returns the status
// of CreateHob when it fails (nothing is registered then), else that of NotifyPpi.
EFI_STATUS EFIAPI Mm7KeeperEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                 CONST EFI_PEI_SERVICES **PeiServices) {
  MM7_KEEPER_HOB *Hob = NULL;
  EFI_STATUS Status;
  (VOID) FileHandle;
  Status = (*PeiServices)
               ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)sizeof(MM7_KEEPER_HOB),
                           (VOID **)&Hob);
  if (Status != EFI_SUCCESS || Hob == NULL) {
    return Status != EFI_SUCCESS ? Status : EFI_OUT_OF_RESOURCES;
  }
  Hob->Header.Name = mKeeperGuid;
  Hob->EntryServices = (UINTN)PeiServices;
  return (*PeiServices)->NotifyPpi(PeiServices, &mKeepMm7Notify);
}
