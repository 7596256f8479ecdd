// Host build of the memory-mapped primitives: each is one access handed to the host platform.
#include "hw/Mmio.h"

#include "hw/host/HostPlatform.h"

UINT16 MemRead16(UINTN Address) {
  return static_cast<UINT16>(HostPlatformMemRead(Address, 16));
}

VOID MemWrite16(UINTN Address, UINT16 Value) {
  HostPlatformMemWrite(Address, 16, Value);
}

UINT32 MemRead32(UINTN Address) {
  return HostPlatformMemRead(Address, 32);
}

VOID MemWrite32(UINTN Address, UINT32 Value) {
  HostPlatformMemWrite(Address, 32, Value);
}
