// Memory-mapped read-modify-write and the split 64-bit store, composed from the backend's single
// accesses.
#include "hw/Mmio.h"

VOID MemWrite64(UINTN Address, UINT64 Value) {
  MemWrite32(Address + 4, static_cast<UINT32>(Value >> 32));
  MemWrite32(Address, static_cast<UINT32>(Value));
}

VOID MemOr32(UINTN Address, UINT32 OrMask) {
  MemWrite32(Address, MemRead32(Address) | OrMask);
}

VOID MemAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrMask) {
  MemWrite32(Address, (MemRead32(Address) & AndMask) | OrMask);
}
