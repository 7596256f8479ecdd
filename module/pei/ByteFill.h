// Byte filling, one byte store at a time in increasing address order.
#pragma once

#include "Pi/PiBase.h"

// Stores FillValue into Buffer[0] .. Buffer[ByteCount - 1]; nothing for a ByteCount of 0.
// Returns Buffer.
VOID *FillBytes(VOID *Buffer, UINTN ByteCount, UINT8 FillValue);

// FillBytes(Buffer, ByteCount, 0). Returns Buffer.
VOID *ZeroBytes(VOID *Buffer, UINTN ByteCount);
