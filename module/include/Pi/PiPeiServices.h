/** @file
  The PEI services table, the PPI and notification descriptors and the entry-point form of a PEIM,
  in the PI layout. Only the members that this module and its test platform call are typed; the
  table goes on past CreateHob with members that they never reach.
**/
#ifndef CPBOOT_PI_PEI_SERVICES_H_
#define CPBOOT_PI_PEI_SERVICES_H_

#include "Pi/PiBase.h"

typedef VOID *EFI_PEI_FILE_HANDLE;

typedef struct EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;

#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000

typedef struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

// A notification: called once the PPI named Guid is installed, with the services pointer of that
// moment, this descriptor and the PPI.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(EFI_PEI_SERVICES **PeiServices,
                                                        EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                                        VOID *Ppi);

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags; // EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, TERMINATE_LIST on the last one
  EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

typedef struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                               CONST EFI_GUID *Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(CONST EFI_PEI_SERVICES **PeiServices,
                                               CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(CONST EFI_PEI_SERVICES **PeiServices,
                                                 VOID **HobList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(CONST EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                               UINT16 Length, VOID **Hob);

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  VOID *GetBootMode;
  VOID *SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  // Further members (firmware volume, memory and status-code services) are not used here.
};

// EFI_PEIM_ENTRY_POINT2.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  CONST EFI_PEI_SERVICES **PeiServices);

CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12,
                     "PPI descriptor on IA-32");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Guid) == 4,
                     "Guid");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 8, "Ppi");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12,
                     "notification descriptor on IA-32");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 8,
                     "Notify");
CPBOOT_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 0x18,
                     "InstallPpi");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == 0x20,
                     "LocatePpi");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 0x24,
                     "NotifyPpi");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_SERVICES, GetHobList) == 0x30,
                     "GetHobList");
CPBOOT_STATIC_ASSERT(!CPBOOT_IS_IA32 || CPBOOT_OFFSET_OF(EFI_PEI_SERVICES, CreateHob) == 0x34,
                     "CreateHob");

#endif
