/* A stand-in for the PiPei.h of a PI framework, written for this test: the base types, the PEI
   services table and the HOB headers in the PI layout, but spelled as a framework might spell
   them (VOID and CONST as macros, a GUID type under another name, other struct tags). Were the
   project's Pi/ headers included beside it, their typedefs would collide with these macros and
   the test would fail. */
#ifndef TEST_FRAMEWORK_PI_PEI_H
#define TEST_FRAMEWORK_PI_PEI_H

#define VOID void
#define CONST const
#define EFIAPI __attribute__((cdecl))

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef unsigned long UINTN_FOR_POINTERS;
typedef __SIZE_TYPE__ UINTN;
typedef UINTN EFI_STATUS;
typedef UINT8 BOOLEAN;

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} FRAMEWORK_GUID;
typedef FRAMEWORK_GUID EFI_GUID;

#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct FrameworkPeiServices EFI_PEI_SERVICES;

typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

struct FrameworkPeiServices {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 Crc32;
  UINT32 Reserved;
  EFI_STATUS(EFIAPI *InstallPpi)(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *);
  VOID *ReInstallPpi;
  EFI_STATUS(EFIAPI *LocatePpi)
  (CONST EFI_PEI_SERVICES **, CONST EFI_GUID *, UINTN, EFI_PEI_PPI_DESCRIPTOR **, VOID **);
};

typedef struct {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

#define EFI_SUCCESS ((EFI_STATUS)0)

#endif
