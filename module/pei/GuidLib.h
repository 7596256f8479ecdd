// GUID comparison over GUIDs of any alignment.
#pragma once

#include "Pi/PiBase.h"

// Returns the little-endian UINT64 at Buffer (any alignment), read as two 32-bit loads: Buffer
// gives bits 31:0, Buffer + 4 bits 63:32.
UINT64 LoadUnaligned64(CONST VOID *Buffer);

// Returns TRUE when all 16 bytes are equal. Bytes 0-7 of Guid1 then Guid2 are read first; bytes
// 8-15 are read only when those halves are equal.
BOOLEAN GuidsEqual(CONST EFI_GUID *Guid1, CONST EFI_GUID *Guid2);
