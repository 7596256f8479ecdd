// I/O-port primitives. Each call makes exactly one access of the stated width (a read-modify-write
// is one read and then one write of the same port, not atomic). A port number is 16 bits.
#pragma once

#include "Pi/PiBase.h"

// Reads one byte from Port.
UINT8 PortRead8(UINT16 Port);

// Writes Value to Port as one byte. Returns Value.
UINT8 PortWrite8(UINT16 Port, UINT8 Value);

// Reads 32 bits from Port.
UINT32 PortRead32(UINT16 Port);

// Writes Value to Port as 32 bits.
VOID PortWrite32(UINT16 Port, UINT32 Value);

// Reads Port (32 bits), ORs OrMask in and writes the result back; the write happens even when the
// value does not change.
VOID PortOr32(UINT16 Port, UINT32 OrMask);

// Reads Port (32 bits), ANDs it with AndMask and writes the result back.
VOID PortAnd32(UINT16 Port, UINT32 AndMask);
