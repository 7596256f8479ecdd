// The seam between the emulated target and a debugger: the target calls a DebugHook before each
// instruction of the image and when a call returns to the harness, and hands it a DebugCpu
// through which the debugger reads and changes the stopped CPU. A hook that wants the CPU to
// stay stopped simply does not return until it may go on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vp {

// The IA-32 registers a debugger sees: the general registers in their encoding order, EIP,
// EFLAGS, the segment registers, then the x87 stack ST(0) to ST(7) (80 bits each, relative to
// its top) and the x87 control registers.
enum class CpuReg : int {
  Eax,
  Ecx,
  Edx,
  Ebx,
  Esp,
  Ebp,
  Esi,
  Edi,
  Eip,
  Eflags,
  Cs,
  Ss,
  Ds,
  Es,
  Fs,
  Gs,
  St0,
  St7 = St0 + 7,
  Fctrl,
  Fstat,
  Ftag,
  Fiseg,
  Fioff,
  Foseg,
  Fooff,
  Fop,
  Count
};

constexpr bool IsX87Stack(CpuReg r) {
  return r >= CpuReg::St0 && r <= CpuReg::St7;
}
// The size of a register in bytes: 10 for the x87 stack, 4 for the others.
constexpr size_t CpuRegSize(CpuReg r) {
  return IsX87Stack(r) ? 10 : 4;
}

// The stopped CPU. The one that a DebugHook call receives stays the same for the whole run (the
// target's own); it may be used in a trace event that the run reports from inside an
// instruction (a bus access), and then shows the CPU at the instruction that made it.
class DebugCpu {
public:
  virtual ~DebugCpu() = default;
  // Copies register `r` (CpuRegSize bytes, little-endian) to `out`.
  virtual void readReg(CpuReg r, uint8_t *out) = 0;
  // Sets register `r` from CpuRegSize bytes; false for a register that cannot be changed while
  // stopped (EIP, the segment and x87 registers).
  virtual bool writeReg(CpuReg r, const uint8_t *in) = 0;
  // Reads guest memory that needs no device model: RAM, the image and the host-function page.
  // False when any byte of [addr, addr + size) lies elsewhere (reading a device would change it).
  virtual bool readMemory(uint64_t addr, uint8_t *out, size_t size) = 0;
  // Writes RAM; false when any byte lies outside it (the image executes in place from flash).
  virtual bool writeMemory(uint64_t addr, const uint8_t *in, size_t size) = 0;
  // How far the image was moved from the base it was linked for (load address - preferred base).
  virtual uint32_t imageBias() = 0;
};

class DebugHook {
public:
  virtual ~DebugHook() = default;
  // Before the image's instruction at `eip` executes. Instructions of the host-function page
  // are not reported: a call into the host side is one step from the call to its return.
  virtual void beforeInstruction(DebugCpu &cpu, uint32_t eip) = 0;
  // A call from the harness returned: EIP is the harness's return address, EAX the result.
  virtual void afterReturn(DebugCpu &cpu, uint32_t eip) = 0;
  // A data access of the image's instruction to RAM or to the image, as the instruction makes
  // it: `size` bytes at `addr`, a store when `write`. Accesses of the host side are not
  // reported; the device model's accesses come as trace events. Only while a hook is set.
  virtual void onMemoryAccess(DebugCpu & /*cpu*/, bool /*write*/, uint32_t /*addr*/,
                              uint32_t /*size*/) {}
};

} // namespace vp
