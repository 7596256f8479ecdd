// Steps of the services that stand on their own.
#pragma once

#include "Pi/PiBase.h"

// Reads LpcBridge register 0xA2 (16 bits), clears bit 7 and writes the other bits back as read.
// Returns EFI_SUCCESS.
EFI_STATUS ClearLpcA2Bit7();

// Creates a 32-byte GUID-extension HOB through CreateHob, names it DOORBELL_HOB_GUID and zeroes
// its 8 data bytes. When CreateHob fails or returns no HOB, nothing is written. Returns
// EFI_SUCCESS.
EFI_STATUS CreateDoorbellHob();
