// The emulated CPU's registers, its interrupt flag and MM7.
#include "emulated/UnicornTarget.h"

namespace vp::emulated {

void UnicornTarget::check(uc_err err, const char *what) {
  if (err != UC_ERR_OK) {
    throw RunError(std::string("emulator: ") + what + ": " + uc_strerror(err));
  }
}

uint32_t UnicornTarget::reg(int id) {
  uint32_t v = 0;
  check(uc_reg_read(uc_, id, &v), "reading a register");
  return v;
}

void UnicornTarget::setReg(int id, uint32_t v) {
  check(uc_reg_write(uc_, id, &v), "writing a register");
}

void UnicornTarget::setInterruptFlag(bool enabled) {
  uint32_t flags = reg(UC_X86_REG_EFLAGS);
  setReg(UC_X86_REG_EFLAGS, enabled ? flags | kEflagsIf : flags & ~kEflagsIf);
}

bool UnicornTarget::interruptFlag() {
  return (reg(UC_X86_REG_EFLAGS) & kEflagsIf) != 0;
}

// MM7 is the low 64 bits of the physical x87 register 7 (the MM7 register ids of this Unicorn
// version read and write nothing).
uint64_t UnicornTarget::mm7() {
  Fp80 r{};
  check(uc_reg_read(uc_, UC_X86_REG_FP7, &r), "reading MM7");
  return r.mantissa;
}

void UnicornTarget::setMm7(uint64_t value) {
  Fp80 r{};
  check(uc_reg_read(uc_, UC_X86_REG_FP7, &r), "reading MM7");
  r.mantissa = value;
  check(uc_reg_write(uc_, UC_X86_REG_FP7, &r), "writing MM7");
}

} // namespace vp::emulated
