// Output on QEMU's debug console (port 0x402) and the end of the run through its exit device.
#pragma once

#include "Pi/PiBase.h"

// Writes Text.
VOID ConsoleText(const char *Text);

// Writes Value in hexadecimal with a "0x" prefix and no leading zeros.
VOID ConsoleHex(UINT64 Value);

// Writes Value in decimal.
VOID ConsoleDecimal(UINT32 Value);

// Ends the QEMU run: QEMU exits with status (Code << 1) | 1.
[[noreturn]] VOID QemuExit(UINT8 Code);

// Exit codes: the run reached its end / something the consumer needed was missing.
constexpr UINT8 kExitFinished = 0x10;
constexpr UINT8 kExitFailed = 0x01;
