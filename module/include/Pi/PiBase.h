/** @file
  Base types of the UEFI PI environment, as this module and its callers need them, in C99 and in
  C++.

  Written from the public PI/UEFI layouts: UINTN is pointer-sized (32 bits on IA-32), EFI_STATUS
  is a UINTN whose top bit marks an error, and EFIAPI is the IA-32 C calling convention. A platform
  built with a PI framework uses that framework's base types instead: the public headers of the
  module include this file only when the framework's PEI headers are not in (CoprocessorBootBase.h).
**/
#ifndef CPBOOT_PI_BASE_H_
#define CPBOOT_PI_BASE_H_

#include "Pi/PiLayoutCheck.h"

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef int INT32;
typedef __SIZE_TYPE__ UINTN;
typedef UINT8 BOOLEAN;
typedef void VOID;
typedef char CHAR8;

#define CONST const

#if !defined(EFIAPI)
#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif
#endif

CPBOOT_STATIC_ASSERT(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 &&
                         sizeof(UINT64) == 8,
                     "fixed-width PI types");
CPBOOT_STATIC_ASSERT(sizeof(UINTN) == sizeof(VOID *), "UINTN is pointer-sized");

#if !defined(NULL)
#if defined(__cplusplus)
#define NULL nullptr
#else
#define NULL ((VOID *)0)
#endif
#endif

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

typedef UINTN EFI_STATUS;

// The top bit of a UINTN: set in every error status.
#define CPBOOT_EFI_ERROR_BIT ((UINTN)1 << (sizeof(UINTN) * 8 - 1))
#define CPBOOT_EFI_ERROR(Code) ((EFI_STATUS)(CPBOOT_EFI_ERROR_BIT | (Code)))

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER CPBOOT_EFI_ERROR(2)
#define EFI_UNSUPPORTED CPBOOT_EFI_ERROR(3)
#define EFI_NOT_READY CPBOOT_EFI_ERROR(6)
#define EFI_DEVICE_ERROR CPBOOT_EFI_ERROR(7)
#define EFI_OUT_OF_RESOURCES CPBOOT_EFI_ERROR(9)
#define EFI_NOT_FOUND CPBOOT_EFI_ERROR(14)
#define EFI_ABORTED CPBOOT_EFI_ERROR(21)

// EFI_GUID: 32-bit, two 16-bit and eight 8-bit fields, little-endian, 16 bytes, 4-byte aligned.
typedef struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;
CPBOOT_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
CPBOOT_STATIC_ASSERT(CPBOOT_OFFSET_OF(EFI_GUID, Data4) == 8, "EFI_GUID Data4 at 8");
#if defined(__GNUC__) || defined(__clang__)
CPBOOT_STATIC_ASSERT(__alignof__(EFI_GUID) == 4, "EFI_GUID is 32-bit aligned");
#endif

#endif
