// IA-32 flags, interrupt-flag and MM7 instructions. Each one is a volatile asm with a "memory"
// clobber, so that no memory access is moved across it, whatever inlining the link-time
// optimiser does.
//
// Any MMX instruction switches the x87 unit into MMX state: every tag valid, the stack top at 0.
// A caller's next x87 load would then overflow the register stack and yield an indefinite NaN,
// so each MM7 move is followed by `emms`, which marks every x87 register empty again. `emms`
// leaves the registers' bits alone: MM7 keeps the pointer.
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
  __asm__ __volatile__("movd %0, %%mm7\n\temms" : : "r"(Value) : "mm7", "memory");
}

UINTN ReadMm7() {
  UINTN Value;
  __asm__ __volatile__("movd %%mm7, %0\n\temms" : "=r"(Value) : : "memory");
  return Value;
}
