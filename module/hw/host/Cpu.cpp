// Host build of the flags, interrupt-flag and MM7 primitives.
#include "hw/Interrupts.h"
#include "hw/Mm7.h"
#include "hw/host/HostPlatform.h"

UINT32 ReadFlagsRegister() {
  return HostPlatformReadFlags();
}

VOID EnableInterrupts() {
  HostPlatformSetInterruptFlag(TRUE);
}

VOID DisableInterrupts() {
  HostPlatformSetInterruptFlag(FALSE);
}

VOID WriteMm7(UINTN Value) {
  HostPlatformWriteMm7(Value);
}

UINTN ReadMm7() {
  return static_cast<UINTN>(HostPlatformReadMm7());
}
