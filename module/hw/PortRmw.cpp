// Port read-modify-write, composed from the backend's single accesses.
#include "hw/PortIo.h"

VOID PortOr32(UINT16 Port, UINT32 OrMask) {
  PortWrite32(Port, PortRead32(Port) | OrMask);
}

VOID PortAnd32(UINT16 Port, UINT32 AndMask) {
  PortWrite32(Port, PortRead32(Port) & AndMask);
}
