// IA-32 memory-mapped accesses: one volatile load or store of the exact width.
#include "hw/Mmio.h"

UINT16 MemRead16(UINTN Address) {
  return *reinterpret_cast<volatile UINT16 *>(Address);
}

VOID MemWrite16(UINTN Address, UINT16 Value) {
  *reinterpret_cast<volatile UINT16 *>(Address) = Value;
}

UINT32 MemRead32(UINTN Address) {
  return *reinterpret_cast<volatile UINT32 *>(Address);
}

VOID MemWrite32(UINTN Address, UINT32 Value) {
  *reinterpret_cast<volatile UINT32 *>(Address) = Value;
}
