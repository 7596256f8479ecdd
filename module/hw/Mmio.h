// Memory-mapped register primitives, for physical addresses below 4 GiB. Each call makes exactly
// the accesses stated, of exactly the stated width; none is cached, merged, split or reordered.
#pragma once

#include "Pi/PiBase.h"

// One 16-bit load from Address.
UINT16 MemRead16(UINTN Address);

// One 16-bit store of Value to Address.
VOID MemWrite16(UINTN Address, UINT16 Value);

// One 32-bit load from Address.
UINT32 MemRead32(UINTN Address);

// One 32-bit store of Value to Address.
VOID MemWrite32(UINTN Address, UINT32 Value);

// Two 32-bit stores: bits 63:32 of Value to Address + 4 first, then bits 31:0 to Address.
VOID MemWrite64(UINTN Address, UINT64 Value);

// MemRead32 of Address, OR with OrMask, MemWrite32 of the result.
VOID MemOr32(UINTN Address, UINT32 OrMask);

// MemRead32 of Address, AND with AndMask, then OR with OrMask, MemWrite32 of the result. With an
// AndMask of 0 the register is read once, the value dropped, and OrMask written whole.
VOID MemAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrMask);
