// The PEI services table, the PPI descriptor and the entry-point form of a PEIM, in the PI
// specification's layout. Only the members that this module calls are typed; the table goes on
// past CreateHob with members that the module never reaches.
#pragma once

#include "Pi/PiBase.h"

using EFI_PEI_FILE_HANDLE = VOID *;

struct EFI_PEI_SERVICES;

constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
};

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                 CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
using EFI_PEI_REINSTALL_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                   CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
using EFI_PEI_LOCATE_PPI = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_GUID *Guid, UINTN Instance,
                                                EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  VOID **HobList);
using EFI_PEI_CREATE_HOB = EFI_STATUS(EFIAPI *)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                                UINT16 Length, VOID **Hob);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  VOID *NotifyPpi;
  VOID *GetBootMode;
  VOID *SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  // Further members (firmware volume, memory and status-code services) are not used here.
};

// EFI_PEIM_ENTRY_POINT2.
using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI *)(EFI_PEI_FILE_HANDLE FileHandle,
                                                   CONST EFI_PEI_SERVICES **PeiServices);

static_assert(!kIa32Layout || sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "PPI descriptor on IA-32");
static_assert(!kIa32Layout || __builtin_offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == 4, "Guid");
static_assert(!kIa32Layout || __builtin_offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 8, "Ppi");
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");
static_assert(!kIa32Layout || __builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18,
              "InstallPpi");
static_assert(!kIa32Layout || __builtin_offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x20, "LocatePpi");
static_assert(!kIa32Layout || __builtin_offsetof(EFI_PEI_SERVICES, GetHobList) == 0x30,
              "GetHobList");
static_assert(!kIa32Layout || __builtin_offsetof(EFI_PEI_SERVICES, CreateHob) == 0x34, "CreateHob");
