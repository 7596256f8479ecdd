#include "cover/CodeCoverage.h"

#include <capstone/capstone.h>

#include "emulated/Disassembler.h"

namespace vp::cover {
namespace {

// A jump that depends on the flags or on ECX: every jump of capstone's jump group but the
// unconditional ones, with its target as an immediate operand.
bool IsConditionalJump(csh h, const cs_insn &insn) {
  if (!cs_insn_group(h, &insn, X86_GRP_JUMP) || insn.id == X86_INS_JMP || insn.id == X86_INS_LJMP) {
    return false;
  }
  const cs_x86 &x = insn.detail->x86;
  return x.op_count == 1 && x.operands[0].type == X86_OP_IMM;
}

} // namespace

CodeCoverage::CodeCoverage(const std::vector<uint8_t> &code,
                           const std::vector<uint32_t> &instructions)
    : counts_(code.size(), 0) {
  const emulated::Disassembler dis;
  const csh h = dis.handle();
  cs_insn *insn = cs_malloc(h);
  for (uint32_t off : instructions) {
    if (off >= code.size()) {
      continue;
    }
    const uint8_t *p = code.data() + off;
    size_t left = code.size() - off;
    uint64_t address = off;
    if (cs_disasm_iter(h, &p, &left, &address, insn) && IsConditionalJump(h, *insn)) {
      const int64_t target = insn->detail->x86.operands[0].imm;
      if (target >= 0 && target < static_cast<int64_t>(code.size())) {
        BranchCount b;
        b.target = static_cast<uint32_t>(target);
        b.fallThrough = static_cast<uint32_t>(address);
        branches_.emplace(off, b);
      }
    }
  }
  cs_free(insn, 1);
}

void CodeCoverage::beforeInstruction(DebugCpu &, uint32_t eip) {
  const uint32_t off = eip - codeStart_; // wraps to a large value below the code
  if (pending_ != nullptr) {
    if (off == pending_->fallThrough) {
      ++pending_->notTaken;
    } else if (off == pending_->target) {
      ++pending_->taken;
    }
    pending_ = nullptr;
  }
  if (off >= counts_.size()) {
    return;
  }
  ++counts_[off];
  if (auto it = branches_.find(off); it != branches_.end()) {
    pending_ = &it->second;
  }
}

const BranchCount *CodeCoverage::branchAt(uint32_t offset) const {
  auto it = branches_.find(offset);
  return it == branches_.end() ? nullptr : &it->second;
}

} // namespace vp::cover
