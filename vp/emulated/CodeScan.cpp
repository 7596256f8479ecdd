/*
 * Walks one block of guest code with capstone, looking for the first instruction that the
 * translator must not be given and noting interrupt-flag instructions on the way. The tests for
 * far transfers and flag instructions work on raw bytes, so the former can also judge bytes that
 * capstone fails to decode. A refusal, a block end, the instruction limit or the end of the bytes
 * stops the walk.
 */
#include "emulated/CodeScan.h"

#include <capstone/capstone.h>

namespace vp::emulated {
namespace {

constexpr unsigned kMaxBlockInstructions = 512;
constexpr const char *kFarThroughRegister =
    "a far call or jump through a register (FF /3 or FF /5 with a register operand)";

// Prefixes that may stand before an instruction without changing which one it is.
bool Prefix(uint8_t b) {
  switch (b) {
  case 0x26: // es
  case 0x2E: // cs
  case 0x36: // ss
  case 0x3E: // ds
  case 0x64: // fs
  case 0x65: // gs
  case 0x66: // operand size
  case 0x67: // address size
  case 0xF2: // repne
  case 0xF3: // rep
    return true;
  default:
    return false;
  }
}

// FF /3 or FF /5 with mod = 3, after any prefixes (lock included).
bool FarThroughRegister(const uint8_t *b, size_t size) {
  size_t i = 0;
  while (i < size && i < 15 && (Prefix(b[i]) || b[i] == 0xF0)) {
    ++i;
  }
  if (i + 1 >= size || b[i] != 0xFF) {
    return false;
  }
  // FF D8 has modrm 11 011 000: mod 3 and reg 3, a match. FF D0 has reg 2, a near call, and is let
  // through.
  const uint8_t modrm = b[i + 1];
  const unsigned reg = (modrm >> 3) & 7;
  return (modrm >> 6) == 3 && (reg == 3 || reg == 5);
}

// Needs insn.detail, which capstone fills only with the detail option that Disassembler turns on.
bool EndsBlock(const cs_insn &insn) {
  for (uint8_t i = 0; i < insn.detail->groups_count; ++i) {
    switch (insn.detail->groups[i]) {
    case CS_GRP_JUMP:
    case CS_GRP_CALL:
    case CS_GRP_RET:
    case CS_GRP_INT:
    case CS_GRP_IRET:
      return true;
    default:
      break;
    }
  }
  return insn.id == X86_INS_HLT || insn.id == X86_INS_UD2;
}

} // namespace

std::optional<BlockScanner::Refusal> BlockScanner::untranslatable(const uint8_t *code, size_t size,
                                                                  uint32_t addr, uint32_t &end,
                                                                  std::vector<uint32_t> &flags) {
  cs_insn *insn = cs_malloc(disassembler_.handle());
  const uint8_t *at = code;
  size_t left = size;
  uint64_t pc = addr;
  std::optional<Refusal> found;
  for (unsigned n = 0; n < kMaxBlockInstructions && left > 0; ++n) {
    const uint64_t start = pc;
    const size_t offset = static_cast<size_t>(at - code);
    if (!cs_disasm_iter(disassembler_.handle(), &at, &left, &pc, insn)) {
      // Undecodable, or cut off by the end of the memory it lies in (where the translator's
      // next read faults).
      if (FarThroughRegister(code + offset, size - offset)) {
        found = Refusal{static_cast<uint32_t>(start), kFarThroughRegister};
      } else if (size - offset >= 15) {
        // An IA-32 instruction has at most 15 bytes, so this is no truncation. With 12 left (size
        // 20, offset 8) nothing is refused and `end` becomes addr + 8.
        found = Refusal{static_cast<uint32_t>(start), "bytes that decode to no instruction"};
      }
      break;
    }
    if (FarThroughRegister(insn->bytes, insn->size)) {
      found = Refusal{static_cast<uint32_t>(start), kFarThroughRegister};
      break;
    }
    // Tested before EndsBlock, since iret also ends the block and would otherwise go unrecorded.
    if (ClassifyFlagInstruction(insn->bytes, insn->size) != FlagInstruction::None) {
      flags.push_back(static_cast<uint32_t>(start));
    }
    if (EndsBlock(*insn)) {
      break;
    }
  }
  // A block that runs up to 4 GiB leaves pc at 0x100000000, so `end` wraps to 0.
  end = static_cast<uint32_t>(pc);
  cs_free(insn, 1);
  return found;
}

FlagInstruction ClassifyFlagInstruction(const uint8_t *bytes, size_t size) {
  if (size == 0 || size > 15) {
    return FlagInstruction::None;
  }
  for (size_t i = 0; i + 1 < size; ++i) {
    if (!Prefix(bytes[i])) {
      return FlagInstruction::None;
    }
  }
  switch (bytes[size - 1]) {
  case 0xFA:
    return FlagInstruction::Cli;
  case 0xFB:
    return FlagInstruction::Sti;
  case 0x9D:
    return FlagInstruction::Popf;
  case 0xCF:
    return FlagInstruction::Iret;
  default:
    return FlagInstruction::None;
  }
}

FlagInstruction ClassifyFlagInstructionAt(const uint8_t *bytes, size_t available) {
  size_t i = 0;
  // Stopping after 14 prefixes keeps the opcode within 15 bytes. For 66 9D 90, i stops at 1 and
  // two bytes are classified, giving Popf.
  while (i < available && i < 14 && Prefix(bytes[i])) {
    ++i;
  }
  return i < available ? ClassifyFlagInstruction(bytes, i + 1) : FlagInstruction::None;
}

} // namespace vp::emulated
