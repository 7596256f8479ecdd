// The emulated target: the IA-32 firmware image run in an emulated CPU.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulated/PeImage.h"
#include "platform/Target.h"
#include "scenario/RegisterMap.h"
#include "scenario/Scenario.h"

namespace vp {

// The guest-physical memory map (see docs/emulation.md). Everything in [0, 4 GiB) that is not
// RAM, the image or the stub page is memory-mapped I/O handed to the chipset model.
namespace emulated {
constexpr uint32_t kRamBase = 0x00100000;   // 1 MiB: page 0 and the rest below stay unclaimed
constexpr uint32_t kRamSize = 0x01000000;   // 16 MiB, below the lowest possible ECAM window
constexpr uint32_t kStackSize = 0x00100000; // the top 1 MiB of RAM; allocations stay below it
constexpr uint32_t kImageBase = 0xFFF00000; // the image executes in place in "flash"
constexpr uint32_t kStubPage = 0xFFFFE000;  // one `ret` per host function, and the stop address
constexpr uint32_t kHighPointerCell = 0xFFFFEFFC;          // the stub page's last 4 bytes
constexpr uint32_t kDoorbellBase = addrmap::kDoorbellBase; // left to the chipset model
constexpr uint32_t kDoorbellSize = addrmap::kDoorbellSize;
} // namespace emulated

class DebugHook;

struct EmulatedOptions {
  // Instructions that one call may execute before it is abandoned as a runaway. Without
  // `measure`, translation blocks are counted against it (each at least one instruction).
  uint64_t instructionBudget = 50'000'000;
  // A debugger that sees every instruction of the image, or none.
  DebugHook *debug = nullptr;
  // Count every instruction, sample the stack at each and record every Stall call (for the
  // figures of `cpboot-vp report`). Off, translation blocks are counted against the budget instead
  // and no stack figure is kept: several times faster.
  bool measure = false;
};

// One call of the module into the Stall PPI, while measuring.
struct StallSample {
  uint32_t site = 0;         // the return address: which call in the image made it
  uint32_t microseconds = 0; // its argument
  uint32_t lastRead = 0;     // the address of the last memory-mapped read before it
  uint64_t instruction = 0;  // the call's instructions executed until the Stall stub
};

// What one call (the entry point or a service) used.
struct EmulatedCallStats {
  std::string fn;
  uint64_t instructions = 0; // when measuring; else the translation blocks executed
  // The deepest stack used, in bytes from the top of the call's arguments (the return address
  // and the arguments included) down to the lowest ESP seen: at every instruction when
  // measuring; otherwise the return address and the arguments alone.
  uint32_t stackBytes = 0;
  std::vector<StallSample> stalls; // in call order; only when measuring
};

class EmulatedTarget : public Target {
public:
  virtual const PeImage &image() const = 0;
  virtual const std::vector<EmulatedCallStats> &callStats() const = 0;
  // Stores `value` in the last 4 bytes of the stub page (kHighPointerCell, just below 4 GiB),
  // which the image can read but not write, and returns that address: there a PEI services
  // pointer has bits 31:0 that all matter.
  virtual Addr placeHighPointer(uint32_t value) = 0;
};

// Loads the image (InputError naming `imagePath` when it is no usable PE32 image) and sets
// up the emulated CPU for `scenario`.
std::unique_ptr<EmulatedTarget> MakeEmulatedTarget(const Scenario &scenario,
                                                   const std::string &imagePath,
                                                   const EmulatedOptions &options);
std::unique_ptr<Target> MakeEmulatedTarget(const Scenario &scenario, const std::string &imagePath);

} // namespace vp
