/** @file
  Output on QEMU's debug console (port 0x402) and the end of the run through its exit device.
**/
#ifndef CONSUMER_DEBUG_CONSOLE_H_
#define CONSUMER_DEBUG_CONSOLE_H_

#include "Pi/PiBase.h"

// Writes Text.
VOID ConsoleText(CONST CHAR8 *Text);

// Writes "cpboot-consumer: " and Text: the start of a report line.
VOID ConsoleLine(CONST CHAR8 *Text);

// Writes Value in hexadecimal with a "0x" prefix and no leading zeros.
VOID ConsoleHex(UINT64 Value);

// Writes Value in decimal.
VOID ConsoleDecimal(UINT32 Value);

// Ends the QEMU run: QEMU exits with status (Code << 1) | 1.
__attribute__((noreturn)) VOID QemuExit(UINT8 Code);

// Exit codes: the run reached its end / something the consumer needed was missing.
#define CONSUMER_EXIT_FINISHED 0x10
#define CONSUMER_EXIT_FAILED 0x01

#endif
