// What the emulated target reads in the guest's code: instructions that Unicorn 2.0.1 cannot
// translate, and the instructions that change the interrupt flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "emulated/Disassembler.h"

namespace vp::emulated {

// Decodes IA-32 code (with Debian's capstone) the way the emulator's translator goes through a
// block: from its first instruction to the first that ends a block (a jump, call, return or
// interrupt), at most 512 instructions, or to where decoding fails.
class BlockScanner {
public:
  // What the translator cannot be given: where, and why.
  struct Refusal {
    uint32_t addr;
    const char *why;
  };

  // Scans the block at guest address `addr`, whose bytes are `code[0..size)`. Returns the first
  // instruction in it that the translator must not see: FF /3 or FF /5 with a register operand
  // (a far call or jump through a register; IA-32 has none, and Unicorn 2.0.1 aborts the
  // process on them), or bytes that decode to no IA-32 instruction at all (the translator decodes
  // some of those with a length of its own, after which nothing that follows can be checked; a
  // processor faults on them). Sets `end` to the end of the last instruction scanned, and
  // appends to `flagInstructions` the address of every cli, sti, popf and iret scanned.
  std::optional<Refusal> untranslatable(const uint8_t *code, size_t size, uint32_t addr,
                                        uint32_t &end, std::vector<uint32_t> &flagInstructions);

private:
  Disassembler disassembler_;
};

// An instruction that sets or clears the interrupt flag, by its bytes.
enum class FlagInstruction { None, Cli, Sti, Popf, Iret };

// Classifies the instruction of `size` bytes at `bytes`: cli, sti, popf or iret, with any
// segment, operand-size, address-size or repeat prefixes before it (a lock prefix makes them
// invalid, so not them).
FlagInstruction ClassifyFlagInstruction(const uint8_t *bytes, size_t size);

// The same for the instruction that starts at `bytes` (`available` bytes readable there), whose
// length is not known: these four are prefixes and a one-byte opcode.
FlagInstruction ClassifyFlagInstructionAt(const uint8_t *bytes, size_t available);

} // namespace vp::emulated
