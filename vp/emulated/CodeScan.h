// What the emulated target reads in the guest's code: instructions that Unicorn 2.0.1 cannot
// translate, and the instructions that change the interrupt flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vp::emulated {

// Decodes IA-32 code (with Debian's capstone) the way the emulator's translator goes through a
// block: from its first instruction to the first that ends a block (a jump, call, return or
// interrupt), at most 512 instructions, or to where decoding fails.
class BlockScanner {
public:
  BlockScanner();
  ~BlockScanner();
  BlockScanner(const BlockScanner &) = delete;
  BlockScanner &operator=(const BlockScanner &) = delete;

  // Scans the block at guest address `addr`, whose bytes are `code[0..size)`. Returns the
  // address of the first instruction in it that the translator cannot take: FF /3 or FF /5 with
  // a register operand (a far call or jump through a register; IA-32 has none, and Unicorn
  // 2.0.1 aborts the process on them). Sets `end` to the end of the last instruction scanned (15
  // bytes past an undecodable one).
  std::optional<uint32_t> untranslatable(const uint8_t *code, size_t size, uint32_t addr,
                                         uint32_t &end);

private:
  size_t handle_ = 0;
};

// An instruction that sets or clears the interrupt flag, by its bytes.
enum class FlagInstruction { None, Cli, Sti, Popf, Iret };

// Classifies the instruction of `size` bytes at `bytes`: cli, sti, popf or iret, with any
// segment, operand-size, address-size or repeat prefixes before it (a lock prefix makes them
// invalid, so not them).
FlagInstruction ClassifyFlagInstruction(const uint8_t *bytes, size_t size);

} // namespace vp::emulated
