// The debug console and the exit device.
#include "DebugConsole.h"

#include "Ports.h"

namespace {

constexpr UINT16 kDebugConsolePort = 0x402;
constexpr UINT16 kExitPort = 0xF4;

} // namespace

VOID ConsoleText(const char *Text) {
  for (; *Text != 0; ++Text) {
    OutPort8(kDebugConsolePort, static_cast<UINT8>(*Text));
  }
}

// Leading zeros are skipped until the first nonzero digit; the test for Shift 0 makes zero print
// as "0x0".
VOID ConsoleHex(UINT64 Value) {
  ConsoleText("0x");
  bool Started = false;
  for (int Shift = 60; Shift >= 0; Shift -= 4) {
    unsigned Digit = static_cast<unsigned>(Value >> Shift) & 15;
    if (Digit != 0 || Started || Shift == 0) {
      OutPort8(kDebugConsolePort, static_cast<UINT8>("0123456789abcdef"[Digit]));
      Started = true;
    }
  }
}

// Digits come out lowest first and are sent in reverse. The largest value, 4294967295, needs ten
// places.
VOID ConsoleDecimal(UINT32 Value) {
  char Digits[11];
  int N = 0;
  do {
    Digits[N++] = static_cast<char>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (N > 0) {
    OutPort8(kDebugConsolePort, static_cast<UINT8>(Digits[--N]));
  }
}

VOID QemuExit(UINT8 Code) {
  OutPort8(kExitPort, Code);
  // The function must not return, and a non-maskable interrupt can end a hlt, hence the loop.
  for (;;) {
    __asm__ __volatile__("cli; hlt");
  }
}
