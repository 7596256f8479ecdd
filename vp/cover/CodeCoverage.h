// What the image executed during cover runs: a DebugHook on the emulated target that counts the
// executions of each instruction of the code section and, for each conditional jump, how often
// it was taken and how often not (seen from the next instruction that executes after it).
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "emulated/DebugHook.h"

namespace vp::cover {

// One conditional jump (jcc, jecxz, loop...): where it goes, and what the runs made of it.
struct BranchCount {
  uint32_t target = 0;      // offset of the jump's target
  uint32_t fallThrough = 0; // offset of the next instruction
  uint64_t taken = 0;
  uint64_t notTaken = 0;
};

class CodeCoverage : public DebugHook {
public:
  // `code`: the code section's bytes as the image file holds them; `instructions`: the offsets
  // of its instructions (the line map's), which capstone decodes to find the conditional jumps.
  CodeCoverage(const std::vector<uint8_t> &code, const std::vector<uint32_t> &instructions);

  // Where the code section starts in the emulated memory for the run that follows.
  void setCodeStart(uint32_t address) { codeStart_ = address; }

  void beforeInstruction(DebugCpu &cpu, uint32_t eip) override;
  // A call ended: the last jump's outcome, if any, is not seen.
  void afterReturn(DebugCpu &, uint32_t) override { pending_ = nullptr; }

  // Executions of the instruction at `offset` so far.
  uint64_t executions(uint32_t offset) const {
    return offset < counts_.size() ? counts_[offset] : 0;
  }
  // The conditional jump at `offset`, or nullptr when there is none.
  const BranchCount *branchAt(uint32_t offset) const;

private:
  uint32_t codeStart_ = 0;
  std::vector<uint64_t> counts_; // per byte offset of the code section
  std::unordered_map<uint32_t, BranchCount> branches_;
  BranchCount *pending_ = nullptr; // the jump that executed just before
};

} // namespace vp::cover
