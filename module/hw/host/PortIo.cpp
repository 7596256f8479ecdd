// Host build of the port primitives: each is one access handed to the host platform.
#include "hw/PortIo.h"

#include "hw/host/HostPlatform.h"

UINT8 PortRead8(UINT16 Port) {
  return static_cast<UINT8>(HostPlatformPortRead(Port, 8));
}

UINT8 PortWrite8(UINT16 Port, UINT8 Value) {
  HostPlatformPortWrite(Port, 8, Value);
  return Value;
}

UINT32 PortRead32(UINT16 Port) {
  return HostPlatformPortRead(Port, 32);
}

VOID PortWrite32(UINT16 Port, UINT32 Value) {
  HostPlatformPortWrite(Port, 32, Value);
}
