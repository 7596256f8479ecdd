// IA-32 flags, interrupt-flag and MM7 instructions.
#include "hw/Interrupts.h"
#include "hw/Mm7.h"

UINT32 ReadFlagsRegister() {
  UINT32 Flags;
  __asm__ __volatile__("pushfl\n\tpopl %0" : "=r"(Flags));
  return Flags;
}

VOID EnableInterrupts() {
  __asm__ __volatile__("sti" : : : "memory");
}

VOID DisableInterrupts() {
  __asm__ __volatile__("cli" : : : "memory");
}

VOID WriteMm7(UINT64 Value) {
  __asm__ __volatile__("movq %0, %%mm7" : : "m"(Value) : "mm7");
}

UINT64 ReadMm7() {
  UINT64 Value;
  __asm__ __volatile__("movq %%mm7, %0" : "=m"(Value));
  return Value;
}
