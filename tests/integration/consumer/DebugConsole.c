/** @file
  The debug console and the exit device.
**/
#include "DebugConsole.h"

#include "Ports.h"

/* Characters go out one at a time as they are produced, with no buffer, so a report is complete up
   to the point where a run stops. */
#define DEBUG_CONSOLE_PORT 0x402
#define EXIT_PORT 0xF4

VOID ConsoleText(CONST CHAR8 *Text) {
  for (; *Text != 0; ++Text) {
    OutPort8(DEBUG_CONSOLE_PORT, (UINT8)*Text);
  }
}

VOID ConsoleLine(CONST CHAR8 *Text) {
  ConsoleText("cpboot-consumer: ");
  ConsoleText(Text);
}

VOID ConsoleHex(UINT64 Value) {
  BOOLEAN Started = FALSE;
  INT32 Shift;
  ConsoleText("0x");
  for (Shift = 60; Shift >= 0; Shift -= 4) {
    UINT32 Digit = (UINT32)(Value >> Shift) & 15;
    /* The test on Shift prints zero as 0x0, and Started keeps inner zeros, as in 0x402. */
    if (Digit != 0 || Started || Shift == 0) {
      OutPort8(DEBUG_CONSOLE_PORT, (UINT8) "0123456789abcdef"[Digit]);
      Started = TRUE;
    }
  }
}

VOID ConsoleDecimal(UINT32 Value) {
  CHAR8 Digits[11];
  UINT32 Count = 0;
  do {
    Digits[Count++] = (CHAR8)('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  /* Digits were stored lowest first, so 407 is held as 7, 0, 4 and sent backwards. */
  while (Count > 0) {
    OutPort8(DEBUG_CONSOLE_PORT, (UINT8)Digits[--Count]);
  }
}

VOID QemuExit(UINT8 Code) {
  OutPort8(EXIT_PORT, Code);
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}
