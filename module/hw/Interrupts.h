// The processor's interrupt-enable flag (IF, bit 9 of EFLAGS).
#pragma once

#include "Pi/PiBase.h"

constexpr UINT32 EFLAGS_IF = 1u << 9;

// Returns the whole EFLAGS register.
UINT32 ReadFlagsRegister();

// Sets IF (sti).
VOID EnableInterrupts();

// Clears IF (cli).
VOID DisableInterrupts();

// Returns TRUE when IF is set in ReadFlagsRegister(), else FALSE.
BOOLEAN AreInterruptsEnabled();

// Reads the interrupt state, then disables interrupts (always, even when already disabled).
// Returns the state read.
BOOLEAN DisableInterruptsSaveState();

// Enables interrupts when State is nonzero, disables them (an explicit cli) when it is zero.
// Returns State.
BOOLEAN RestoreInterruptState(BOOLEAN State);
