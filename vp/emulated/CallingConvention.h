// What the IA-32 calling convention (cdecl, which EFIAPI is on IA-32) promises the caller of a
// function, and the state in which the emulated target calls into the image and returns to it
// from the PEI services and the consumed PPIs: as a real PEI core and real callees may.
#pragma once

#include <cstdint>
#include <string>

namespace vp::emulated {

// The x87 control word that a PEI core sets up: every exception masked, 53-bit precision, round
// to nearest. The x87 register stack is empty at every call and every return.
constexpr uint16_t kFpuControlAtCall = 0x027F;
constexpr uint16_t kFpuTagsEmpty = 0xFFFF;
constexpr uint32_t kEflagsDirection = 1u << 10;
// CF, PF, AF, ZF, SF and OF.
constexpr uint32_t kEflagsArithmetic = 0x8D5;

// The state that a callee must give back as it found it (ESP: where it must be at the return),
// and the x87 and direction-flag state that must hold at every return.
struct PreservedState {
  uint32_t ebx = 0;
  uint32_t esi = 0;
  uint32_t edi = 0;
  uint32_t ebp = 0;
  uint32_t esp = 0;
  uint32_t eflags = 0;
  uint16_t fpuControl = 0;
  uint16_t fpuTags = 0;
};

// The rules that the return state `after` breaks for a call made in state `before`, each named
// ("callee-saved register EBX not preserved (...)", "stack pointer not restored (...)",
// "direction flag left set", "x87 register stack not empty (...)", "x87 control word changed
// (...)"), joined by "; "; empty when it keeps every one.
std::string ConventionBreaches(const PreservedState &before, const PreservedState &after);

// Where the n-th call into the image (0: the entry) puts its arguments, as an offset from a
// 16-byte boundary: 0, 8 and 4 in turn, so that the image meets 16-, 8- and 4-byte aligned stacks
// and no alignment assumption hides.
constexpr uint32_t ArgumentAlignment(uint64_t n) {
  constexpr uint32_t kOffsets[3] = {0, 8, 4};
  return kOffsets[n % 3];
}

// What a callee may leave in the scratch registers and the arithmetic flags, for the n-th return
// (or call) that scrambles them: fixed patterns, so that runs stay deterministic, that differ
// from one return to the next and set each flag on some returns and clear it on others.
struct ScratchJunk {
  uint32_t eax;
  uint32_t ecx;
  uint32_t edx;
  uint32_t flags; // within kEflagsArithmetic
};
ScratchJunk CalleeJunk(uint64_t n);

} // namespace vp::emulated
