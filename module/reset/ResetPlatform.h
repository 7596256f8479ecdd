// The reset sequencer behind every platform reset of the module.
#pragma once

#include "Pi/PiBase.h"

using RESET_TYPE = UINT8;
constexpr RESET_TYPE ResetTypeWarm = 1;
constexpr RESET_TYPE ResetTypeCold = 2;
constexpr RESET_TYPE ResetTypeGlobal = 6;

// Performs a reset of ResetType (warm, cold or global): determines the chipset family, locates
// RESET_SUPPORT_PPI, clears bits 18 and 20 of LpcBridge 0xAC, reads port 0xCF9 once, does the
// steps of the type (NotifyResetType(2) for cold; GPIO pin 30 driven low, GpioIoBase + 0x60 bit 30
// and LpcBridge 0xAC bit 20 for global), calls PrepareForReset and writes port 0xCF9 once. Without
// RESET_SUPPORT_PPI the two calls are left out and the port is still written. Returns only when the
// machine is still running after the write.
VOID ResetPlatform(RESET_TYPE ResetType);
