// IA-32 flags, interrupt-flag and MM7 instructions. Each one is a volatile asm with a "memory"
// clobber, so that no memory access is moved across it, whatever inlining the link-time
// optimiser does.
#include "hw/Interrupts.h"
#include "hw/Mm7.h"

UINT32 ReadFlagsRegister() {
  UINT32 Flags;
  __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(Flags) : : "memory");
  return Flags;
}

VOID EnableInterrupts() {
  __asm__ __volatile__("sti" : : : "memory");
}

VOID DisableInterrupts() {
  __asm__ __volatile__("cli" : : : "memory");
}

VOID WriteMm7(UINTN Value) {
  __asm__ __volatile__("movd %0, %%mm7" : : "r"(Value) : "mm7", "memory");
}

UINTN ReadMm7() {
  UINTN Value;
  __asm__ __volatile__("movd %%mm7, %0" : "=r"(Value) : : "memory");
  return Value;
}
