/*
 * Judges a finished call by comparing the CPU state at its start with the state at its return, and
 * gathers every breach into one message instead of stopping at the first. Separately, it makes the
 * junk values for the scratch registers and flags. Both functions depend on their arguments alone.
 */
#include "emulated/CallingConvention.h"

#include "support/Hex.h"

namespace vp::emulated {
namespace {

void Add(std::string &out, const std::string &breach) {
  out += out.empty() ? breach : "; " + breach;
}

void Register(std::string &out, const char *name, uint32_t before, uint32_t after) {
  if (before != after) {
    Add(out, std::string("callee-saved register ") + name + " not preserved (0x" +
                 support::HexDigits(before, 8) + " at the call, 0x" + support::HexDigits(after, 8) +
                 " at the return)");
  }
}

} // namespace

std::string ConventionBreaches(const PreservedState &before, const PreservedState &after) {
  std::string out;
  Register(out, "EBX", before.ebx, after.ebx);
  Register(out, "ESI", before.esi, after.esi);
  Register(out, "EDI", before.edi, after.edi);
  Register(out, "EBP", before.ebp, after.ebp);
  if (after.esp != before.esp) {
    // Widened to 64 bits so that the difference keeps its sign: from 0x1000, a return at 0x1008
    // gives 8 (arguments removed), one at 0x0FFC gives -4 (4 bytes left).
    const int64_t moved = int64_t{after.esp} - int64_t{before.esp};
    Add(out, "stack pointer not restored (ESP 0x" + support::HexDigits(after.esp, 8) +
                 " at the return, not 0x" + support::HexDigits(before.esp, 8) + ": " +
                 (moved > 0 ? "the callee removed " + std::to_string(moved) +
                                  " bytes of arguments, which is the caller's to do"
                            : std::to_string(-moved) + " bytes left on the stack") +
                 ")");
  }
  // Judged on the return state alone: the flag must be clear whatever it was at the call.
  if ((after.eflags & kEflagsDirection) != 0) {
    Add(out, "direction flag left set");
  }
  if (after.fpuTags != kFpuTagsEmpty) {
    // An MMX instruction tags all eight registers in use; x87 code leaves some empty.
    bool allInUse = true;
    for (unsigned i = 0; i < 8; ++i) {
      // Each register has a two-bit tag, 3 meaning empty: 0x0000 has all eight in use, 0x3FFF only
      // the last.
      allInUse = allInUse && ((after.fpuTags >> (2 * i)) & 3u) != 3u;
    }
    Add(out,
        "x87 register stack not empty (tag word 0x" + support::HexDigits(after.fpuTags, 4) +
            (allInUse ? ": MMX state left behind, no emms after the last MMX instruction)" : ")"));
  }
  if (after.fpuControl != before.fpuControl) {
    Add(out, "x87 control word changed (0x" + support::HexDigits(after.fpuControl, 4) +
                 " at the return, 0x" + support::HexDigits(before.fpuControl, 4) + " at the call)");
  }
  return out;
}

ScratchJunk CalleeJunk(uint64_t n) {
  // Each flag pattern sets some of CF, PF, AF, ZF, SF, OF and clears the others; over four
  // returns every flag is seen both set and clear.
  constexpr uint32_t kFlags[4] = {kEflagsArithmetic, 0x000, 0x041, 0x894};
  const uint32_t k = static_cast<uint32_t>(n);
  // The top bits tell the registers apart in a dump, and the low 16 vary with n: n = 1 gives EAX
  // 0xEAA09E37, n = 2 gives 0xEAA03C6E. The multipliers are odd, so a value comes back only after
  // 65536 steps.
  return ScratchJunk{0xEAA00000u | (k * 0x9E37u & 0xFFFFu), 0xECC00000u | (k * 0x7F4Bu & 0xFFFFu),
                     0xEDD00000u | (k * 0x3C6Fu & 0xFFFFu), kFlags[n % 4]};
}

} // namespace vp::emulated
