// GUID comparison over GUIDs of any alignment.
#pragma once

#include "Pi/PiBase.h"

// Returns the little-endian UINT64 at Buffer (any alignment), read as two 32-bit loads: Buffer
// gives bits 31:0, Buffer + 4 bits 63:32.
UINT64 LoadUnaligned64(CONST VOID *Buffer);

// Returns TRUE when all 16 bytes are equal. Bytes 0-7 of Guid1 then Guid2 are read first; bytes
// 8-15 are read only when those halves are equal.
BOOLEAN GuidsEqual(CONST EFI_GUID *Guid1, CONST EFI_GUID *Guid2);

// Bits 31:0 of the little-endian UINT32 at byte 4 * Index of Guid (Index 0 to 3).
constexpr UINT32 GuidWord(CONST EFI_GUID &Guid, UINTN Index) {
  return Index == 0   ? Guid.Data1
         : Index == 1 ? Guid.Data2 | static_cast<UINT32>(Guid.Data3) << 16
                      : static_cast<UINT32>(Guid.Data4[4 * Index - 8]) |
                            static_cast<UINT32>(Guid.Data4[4 * Index - 7]) << 8 |
                            static_cast<UINT32>(Guid.Data4[4 * Index - 6]) << 16 |
                            static_cast<UINT32>(Guid.Data4[4 * Index - 5]) << 24;
}

// Stores the GUID Value into *Guid as four 32-bit stores of immediates, so that the image needs no
// copy of it to take it from.
template <CONST EFI_GUID &Value> VOID StoreConstantGuid(EFI_GUID *Guid) {
  auto *Bytes = reinterpret_cast<UINT8 *>(Guid);
  constexpr UINT32 Word0 = GuidWord(Value, 0);
  constexpr UINT32 Word1 = GuidWord(Value, 1);
  constexpr UINT32 Word2 = GuidWord(Value, 2);
  constexpr UINT32 Word3 = GuidWord(Value, 3);
  __builtin_memcpy(Bytes, &Word0, 4);
  __builtin_memcpy(Bytes + 4, &Word1, 4);
  __builtin_memcpy(Bytes + 8, &Word2, 4);
  __builtin_memcpy(Bytes + 12, &Word3, 4);
}
