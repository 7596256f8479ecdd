// What a piece of the guest's straight-line code does with the registers that a callee may
// change: EAX, ECX, EDX (byte by byte, as their 8- and 16-bit parts reach them) and the six
// arithmetic flags. The emulated target marks them as junk when a PEI service or a consumed PPI
// returns (and at every call into the image), and faults when the image reads junk before it
// writes it: the image then relies on a caller-saved register across a call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "emulated/Disassembler.h"

namespace vp::emulated {

// One bit per piece of caller-saved state: for each of EAX, ECX, EDX (in that order, three bits
// each) bits 7:0, bits 15:8 and bits 31:16; then CF, PF, AF, ZF, SF and OF.
using CallerSavedSet = uint32_t;
constexpr unsigned kCallerSavedBits = 15;
constexpr CallerSavedSet kEax = 0x7u;
constexpr CallerSavedSet kEcx = 0x7u << 3;
constexpr CallerSavedSet kEdx = 0x7u << 6;
constexpr CallerSavedSet kArithmeticFlags = 0x3Fu << 9;
constexpr CallerSavedSet kAllCallerSaved = kEax | kEcx | kEdx | kArithmeticFlags;

// The name of the register or flag that bit `bit` belongs to: "EAX", "ECX", "EDX", "CF", "PF",
// "AF", "ZF", "SF" or "OF".
const char *CallerSavedName(unsigned bit);

// What a run of instructions does, in order: the state it reads before writing it, where it first
// reads each piece, and the state it writes.
struct CallerSavedUse {
  CallerSavedSet readFirst = 0;
  CallerSavedSet written = 0;
  uint32_t readAt[kCallerSavedBits] =
      {}; // the address of the first read, for each bit of readFirst
};

// Decodes IA-32 code (with Debian's capstone) and keeps what it found for each piece of code.
class CallerSavedScanner {
public:
  // The use of the straight-line code of `size` bytes at guest address `addr`, whose bytes are
  // `code`; decoded on the first request for that address and size, then remembered (the code
  // it is asked about must not change). Decoding stops at bytes that decode to nothing; the
  // rest of the piece then counts as reading and writing nothing.
  const CallerSavedUse &use(const uint8_t *code, size_t size, uint32_t addr);

private:
  Disassembler disassembler_;
  std::unordered_map<uint64_t, CallerSavedUse> known_;
};

} // namespace vp::emulated
