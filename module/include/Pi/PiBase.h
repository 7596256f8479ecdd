// Base types of the UEFI PI environment, as this module needs them.
//
// Written from the public PI/UEFI layouts: UINTN is pointer-sized (32 bits on IA-32), EFI_STATUS
// is a UINTN whose top bit marks an error, and EFIAPI is the IA-32 C calling convention.
#pragma once

using UINT8 = unsigned char;
using UINT16 = unsigned short;
using UINT32 = unsigned int;
using UINT64 = unsigned long long;
using INT32 = int;
using UINTN = decltype(sizeof(0));
using BOOLEAN = UINT8;
using VOID = void;
using CHAR8 = char;

#define CONST const

#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 &&
                  sizeof(UINT64) == 8,
              "fixed-width PI types");
static_assert(sizeof(UINTN) == sizeof(VOID *), "UINTN is pointer-sized");

// True when this translation unit is built for the IA-32 firmware image; the PI layouts fixed for
// IA-32 are checked under it.
constexpr bool kIa32Layout = sizeof(VOID *) == 4;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

using EFI_STATUS = UINTN;

constexpr UINTN kEfiErrorBit = UINTN{1} << (sizeof(UINTN) * 8 - 1);
constexpr EFI_STATUS EfiError(UINTN Code) {
  return kEfiErrorBit | Code;
}

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiError(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiError(3);
constexpr EFI_STATUS EFI_NOT_READY = EfiError(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiError(7);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiError(9);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiError(14);
constexpr EFI_STATUS EFI_ABORTED = EfiError(21);

// EFI_GUID: 32-bit, two 16-bit and eight 8-bit fields, little-endian, 16 bytes, 4-byte aligned.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(alignof(EFI_GUID) == 4, "EFI_GUID is 32-bit aligned");
