#include "emulated/CallerSaved.h"

#include <capstone/capstone.h>

namespace vp::emulated {
namespace {

constexpr unsigned kFlagBase = 9;

// The caller-saved bits of a register operand: its bytes of EAX, ECX or EDX; 0 for any other.
CallerSavedSet RegisterBits(unsigned reg) {
  switch (reg) {
  case X86_REG_AL:
    return 0x1u;
  case X86_REG_AH:
    return 0x2u;
  case X86_REG_AX:
    return 0x3u;
  case X86_REG_EAX:
    return kEax;
  case X86_REG_CL:
    return 0x1u << 3;
  case X86_REG_CH:
    return 0x2u << 3;
  case X86_REG_CX:
    return 0x3u << 3;
  case X86_REG_ECX:
    return kEcx;
  case X86_REG_DL:
    return 0x1u << 6;
  case X86_REG_DH:
    return 0x2u << 6;
  case X86_REG_DX:
    return 0x3u << 6;
  case X86_REG_EDX:
    return kEdx;
  default:
    return 0;
  }
}

// The arithmetic flags that an instruction tests, and those it leaves defined or undefined.
struct FlagUse {
  uint64_t test;
  uint64_t write;
};
constexpr FlagUse kFlagUse[6] = {
    {X86_EFLAGS_TEST_CF,
     X86_EFLAGS_MODIFY_CF | X86_EFLAGS_RESET_CF | X86_EFLAGS_SET_CF | X86_EFLAGS_UNDEFINED_CF},
    {X86_EFLAGS_TEST_PF,
     X86_EFLAGS_MODIFY_PF | X86_EFLAGS_RESET_PF | X86_EFLAGS_SET_PF | X86_EFLAGS_UNDEFINED_PF},
    {X86_EFLAGS_TEST_AF,
     X86_EFLAGS_MODIFY_AF | X86_EFLAGS_RESET_AF | X86_EFLAGS_SET_AF | X86_EFLAGS_UNDEFINED_AF},
    {X86_EFLAGS_TEST_ZF,
     X86_EFLAGS_MODIFY_ZF | X86_EFLAGS_RESET_ZF | X86_EFLAGS_SET_ZF | X86_EFLAGS_UNDEFINED_ZF},
    {X86_EFLAGS_TEST_SF,
     X86_EFLAGS_MODIFY_SF | X86_EFLAGS_RESET_SF | X86_EFLAGS_SET_SF | X86_EFLAGS_UNDEFINED_SF},
    {X86_EFLAGS_TEST_OF,
     X86_EFLAGS_MODIFY_OF | X86_EFLAGS_RESET_OF | X86_EFLAGS_SET_OF | X86_EFLAGS_UNDEFINED_OF},
};

// `xor r, r` and `sub r, r` give 0 whatever r held: they write r, they do not read it.
bool ZeroIdiom(const cs_insn &insn) {
  const cs_x86 &x = insn.detail->x86;
  return (insn.id == X86_INS_XOR || insn.id == X86_INS_SUB) && x.op_count == 2 &&
         x.operands[0].type == X86_OP_REG && x.operands[1].type == X86_OP_REG &&
         x.operands[0].reg == x.operands[1].reg;
}

// A push copies its register to the stack without depending on it (compilers push a scratch
// register only to make room): what matters is whether the copy is used, not the push.
bool PushOnly(const cs_insn &insn) {
  switch (insn.id) {
  case X86_INS_PUSH:
  case X86_INS_PUSHAL:
  case X86_INS_PUSHAW:
  case X86_INS_PUSHFD:
  case X86_INS_PUSHF:
    return true;
  default:
    return false;
  }
}

} // namespace

const char *CallerSavedName(unsigned bit) {
  static const char *const kNames[kCallerSavedBits] = {"EAX", "EAX", "EAX", "ECX", "ECX",
                                                       "ECX", "EDX", "EDX", "EDX", "CF",
                                                       "PF",  "AF",  "ZF",  "SF",  "OF"};
  return bit < kCallerSavedBits ? kNames[bit] : "?";
}

const CallerSavedUse &CallerSavedScanner::use(const uint8_t *code, size_t size, uint32_t addr) {
  const uint64_t key = uint64_t{addr} << 16 | (size & 0xFFFF);
  if (auto it = known_.find(key); it != known_.end()) {
    return it->second;
  }
  CallerSavedUse u;
  cs_insn *insn = cs_malloc(disassembler_.handle());
  const uint8_t *at = code;
  size_t left = size;
  uint64_t pc = addr;
  while (left > 0) {
    const uint32_t start = static_cast<uint32_t>(pc);
    if (!cs_disasm_iter(disassembler_.handle(), &at, &left, &pc, insn)) {
      break;
    }
    cs_regs reads;
    cs_regs writes;
    uint8_t readCount = 0;
    uint8_t writeCount = 0;
    if (cs_regs_access(disassembler_.handle(), insn, reads, &readCount, writes, &writeCount) !=
        CS_ERR_OK) {
      readCount = 0;
      writeCount = 0;
    }
    CallerSavedSet read = 0;
    CallerSavedSet written = 0;
    if (!ZeroIdiom(*insn) && !PushOnly(*insn)) {
      for (uint8_t i = 0; i < readCount; ++i) {
        read |= RegisterBits(reads[i]);
      }
    }
    for (uint8_t i = 0; i < writeCount; ++i) {
      written |= RegisterBits(writes[i]); // an 8- or 16-bit write keeps the other bits
    }
    const uint64_t eflags = insn->detail->x86.eflags;
    for (unsigned f = 0; f < 6; ++f) {
      if ((eflags & kFlagUse[f].test) != 0 && insn->id != X86_INS_PUSHFD &&
          insn->id != X86_INS_PUSHF) {
        read |= 1u << (kFlagBase + f);
      }
      if ((eflags & kFlagUse[f].write) != 0) {
        written |= 1u << (kFlagBase + f);
      }
    }
    const CallerSavedSet fresh = read & ~u.written & ~u.readFirst;
    for (unsigned bit = 0; bit < kCallerSavedBits; ++bit) {
      if ((fresh & (1u << bit)) != 0) {
        u.readAt[bit] = start;
      }
    }
    u.readFirst |= read & ~u.written;
    u.written |= written;
  }
  cs_free(insn, 1);
  return known_.emplace(key, u).first->second;
}

} // namespace vp::emulated
