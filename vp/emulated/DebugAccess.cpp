// The stopped CPU as a debugger sees it: registers through Unicorn, memory through the host
// blocks that back RAM, the image and the stub page (never through the device model, so that
// looking at memory changes nothing and leaves no trace).
#include "emulated/UnicornTarget.h"

#include <cstring>

namespace vp::emulated {

namespace {

// Unicorn's id of each CpuReg but the x87 stack.
int UnicornId(CpuReg r) {
  switch (r) {
  case CpuReg::Eax:
    return UC_X86_REG_EAX;
  case CpuReg::Ecx:
    return UC_X86_REG_ECX;
  case CpuReg::Edx:
    return UC_X86_REG_EDX;
  case CpuReg::Ebx:
    return UC_X86_REG_EBX;
  case CpuReg::Esp:
    return UC_X86_REG_ESP;
  case CpuReg::Ebp:
    return UC_X86_REG_EBP;
  case CpuReg::Esi:
    return UC_X86_REG_ESI;
  case CpuReg::Edi:
    return UC_X86_REG_EDI;
  case CpuReg::Eip:
    return UC_X86_REG_EIP;
  case CpuReg::Eflags:
    return UC_X86_REG_EFLAGS;
  case CpuReg::Cs:
    return UC_X86_REG_CS;
  case CpuReg::Ss:
    return UC_X86_REG_SS;
  case CpuReg::Ds:
    return UC_X86_REG_DS;
  case CpuReg::Es:
    return UC_X86_REG_ES;
  case CpuReg::Fs:
    return UC_X86_REG_FS;
  case CpuReg::Gs:
    return UC_X86_REG_GS;
  case CpuReg::Fctrl:
    return UC_X86_REG_FPCW;
  case CpuReg::Fstat:
    return UC_X86_REG_FPSW;
  case CpuReg::Ftag:
    return UC_X86_REG_FPTAG;
  case CpuReg::Fiseg:
    return UC_X86_REG_FCS;
  case CpuReg::Fioff:
    return UC_X86_REG_FIP;
  case CpuReg::Foseg:
    return UC_X86_REG_FDS;
  case CpuReg::Fooff:
    return UC_X86_REG_FDP;
  case CpuReg::Fop:
    return UC_X86_REG_FOP;
  default:
    return UC_X86_REG_INVALID;
  }
}

} // namespace

void UnicornTarget::debugBefore(uint32_t eip) {
  // Not the host side, and not the second execution of a store into flash being stepped over.
  if (eip >= kStubPage && eip < kStubPage + kPage) {
    return;
  }
  if (stepping_ || !live()) {
    return;
  }
  // Kept past the hook: an access that this instruction makes shows the debugger this EIP.
  debugEip_ = eip;
  guarded([&] { options_.debug->beforeInstruction(*this, eip); });
}

void UnicornTarget::onDebugAccess(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t,
                                  void *self) {
  auto *t = static_cast<UnicornTarget *>(self);
  if (t->live() && size > 0) {
    t->guarded([&] {
      t->options_.debug->onMemoryAccess(*t, type == UC_MEM_WRITE, static_cast<uint32_t>(addr),
                                        static_cast<uint32_t>(size));
    });
  }
}

void UnicornTarget::readReg(CpuReg r, uint8_t *out) {
  if (IsX87Stack(r)) {
    Fp80 v{};
    const int i = static_cast<int>(r) - static_cast<int>(CpuReg::St0);
    check(uc_reg_read(uc_, UC_X86_REG_ST0 + i, &v), "reading an x87 register");
    std::memcpy(out, &v, CpuRegSize(r));
    return;
  }
  uint64_t v = 0; // some x87 registers are read as 16 bits, some as 32 or 64
  if (r == CpuReg::Eip && debugEip_ != 0) {
    v = debugEip_;
  } else {
    check(uc_reg_read(uc_, UnicornId(r), &v), "reading a register");
  }
  if (r == CpuReg::Fctrl || r == CpuReg::Fstat || r == CpuReg::Ftag || r == CpuReg::Fiseg ||
      r == CpuReg::Foseg || r == CpuReg::Fop) {
    v &= 0xFFFF;
  }
  const uint32_t v32 = static_cast<uint32_t>(v);
  std::memcpy(out, &v32, 4);
}

bool UnicornTarget::writeReg(CpuReg r, const uint8_t *in) {
  if (r > CpuReg::Edi && r != CpuReg::Eflags) {
    return false;
  }
  uint32_t v;
  std::memcpy(&v, in, 4);
  setReg(UnicornId(r), v);
  return true;
}

bool UnicornTarget::readMemory(uint64_t addr, uint8_t *out, size_t size) {
  if (size == 0) {
    return true;
  }
  if (addr > 0xFFFFFFFFull || size > 0x100000000ull - addr) {
    return false;
  }
  try {
    memory_.read(static_cast<Addr>(addr), out, size);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

bool UnicornTarget::writeMemory(uint64_t addr, const uint8_t *in, size_t size) {
  if (size == 0) {
    return true;
  }
  // Within the 32-bit address space first, so that no sum of address and size below can wrap.
  if (addr > 0xFFFFFFFFull || size > 0x100000000ull - addr) {
    return false;
  }
  uint8_t *at = memory_.ramAt(addr, size);
  if (at == nullptr) {
    return false;
  }
  std::memcpy(at, in, size);
  return true;
}

} // namespace vp::emulated
