// Interrupt-state policy, composed from the backend's flag primitives.
#include "hw/Interrupts.h"

// Brackets a critical section: the state DisableInterruptsSaveState returns is handed to
// RestoreInterruptState, so a nested pair leaves interrupts disabled.
BOOLEAN AreInterruptsEnabled() {
  return (ReadFlagsRegister() & EFLAGS_IF) != 0 ? TRUE : FALSE;
}

BOOLEAN DisableInterruptsSaveState() {
  // Read before the cli, which would otherwise hide the caller's state.
  BOOLEAN State = AreInterruptsEnabled();
  DisableInterrupts();
  return State;
}

BOOLEAN RestoreInterruptState(BOOLEAN State) {
  if (State != 0) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
  return State;
}
