// The emulated target's machine: the IA-32 image in Unicorn, flat 32-bit protected mode, ring 0.
// The pieces of its work live in files of their own: ImageLoading.cpp (the memory map and the
// image), CpuState.cpp (registers, the interrupt flag, MM7), AccessHooks.cpp (ports, MMIO,
// cli/sti, the instruction count, stores into flash), HostCalls.cpp (calls from the harness into
// the image and from the image into the host model), DebugAccess.cpp (the stopped CPU as a
// debugger sees it).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "common/Errors.h"
#include "emulated/CallerSaved.h"
#include "emulated/CallingConvention.h"
#include "emulated/CodeScan.h"
#include "emulated/DebugHook.h"
#include "emulated/EmulatedMemory.h"
#include "emulated/EmulatedTarget.h"
#include "emulated/Machine.h"
#include "platform/Budgets.h"
#include "platform/Chipset.h"
#include "platform/HostBlock.h"
#include "support/Hex.h"

namespace vp::emulated {

constexpr uint32_t kStubStride = 16;
constexpr uint32_t kStopAddress = kStubPage + 0x800;
constexpr uint8_t kRet = 0xC3;
constexpr uint8_t kHlt = 0xF4;
constexpr uint32_t kEflagsIf = 1u << 9;
static_assert(kHighPointerCell > kStopAddress && kHighPointerCell + 4 == kStubPage + kPage,
              "the high pointer cell is the stub page's last 4 bytes");
// Stores into the image that one call may have dropped before it counts as a runaway (each costs
// tens of microseconds; the module's longest road drops about 5,000).
// Interrupt-flag instructions hooked one by one in block mode before one hook on every
// instruction takes over (a hook list is walked on every hooked instruction).
constexpr size_t kMaxFlagHooks = 64;
constexpr uint64_t kMaxDroppedStoresPerCall = 50'000;

inline uint32_t PageUp(uint64_t v) {
  return static_cast<uint32_t>((v + kPage - 1) & ~uint64_t{kPage - 1});
}

using support::Hex;

class UnicornTarget : public EmulatedTarget, private DebugCpu {
public:
  UnicornTarget(const Scenario &scenario, PeImage image, const EmulatedOptions &options);
  // Hands the machine back for the next target when nothing of this run can reach that one
  // (see reusable()); else closes it.
  ~UnicornTarget() override;

  GuestMemory &memory() override { return memory_; }
  Addr functionAddress(HostFunction fn) override {
    return kStubPage + kStubStride * static_cast<uint32_t>(fn);
  }
  void connect(Chipset &chipset, HostFunctions &functions) override;

  // CpuState.cpp
  void setInterruptFlag(bool enabled) override;
  bool interruptFlag() override;
  uint64_t mm7() override;
  void setMm7(uint64_t value) override;

  CallResult callEntry(Addr fileHandle, Addr peiServices) override {
    return call("CoprocessorBootPeiEntry", image_.entryPoint(), {fileHandle, peiServices});
  }
  CallResult callService(Addr ppi, ServiceFn fn, const ServiceArgs &a) override;

  const PeImage &image() const override { return image_; }
  const std::vector<EmulatedCallStats> &callStats() const override { return stats_; }
  Addr placeHighPointer(uint32_t value) override {
    std::memcpy(stubs_.data + (kHighPointerCell - kStubPage), &value, sizeof value);
    return kHighPointerCell;
  }

private:
  // DebugAccess.cpp
  void readReg(CpuReg r, uint8_t *out) override;
  bool writeReg(CpuReg r, const uint8_t *in) override;
  bool readMemory(uint64_t addr, uint8_t *out, size_t size) override;
  bool writeMemory(uint64_t addr, const uint8_t *in, size_t size) override;
  uint32_t imageBias() override { return image_.loadAddress() - image_.preferredBase(); }
  // Hands the CPU, stopped before the image's instruction at `eip`, to the debugger.
  void debugBefore(uint32_t eip);

  // The layout in which Unicorn reads and writes an x87 register: 64-bit significand, then
  // sign and exponent.
  struct Fp80 {
    uint64_t mantissa;
    uint16_t exponent;
    uint8_t pad[6];
  };

  static void check(uc_err err, const char *what);
  // The target that the hooks of a machine (their `self`) serve now.
  static UnicornTarget *owner(void *machine) { return static_cast<Machine *>(machine)->owner; }
  // Whether the machine may serve the next target: no debugger, no code run outside the image's
  // read-only sections and the stubs (code that a run wrote or that a reset changes would stay
  // translated), and the image's read-only bytes as loaded.
  bool reusable() const;
  // Notes the code at [begin, end) that the translator is to take, for reusable().
  void noteCode(uint64_t begin, uint64_t end);
  uint32_t reg(int id);
  void setReg(int id, uint32_t v);

  void mapMemory();
  void mapMmio(uint64_t begin, uint64_t end);
  void addHooks();
  CallResult call(const char *name, uint32_t target, std::initializer_list<Addr> args);
  uc_err stepOverDroppedStore(uint32_t eip);
  // The host bytes of guest code at [addr, addr + size) in RAM, the image or the stub page, and
  // how many bytes follow there; nullptr elsewhere.
  const uint8_t *hostCode(uint64_t addr, size_t &available) const;
  // Checks the block that the translator starts to read at `addr` (see onFetch).
  void checkBlock(uint64_t addr);
  // Traces the interrupt-flag instruction of `size` bytes (0: not known) about to run at
  // `addr`, if it is one: a cli or sti at once, a popf or iret once settleFlag sees its effect.
  void traceFlagInstruction(uint64_t addr, uint32_t size);
  // The interrupt-flag instruction of `size` bytes (0: not known) at `addr`, if it is one.
  FlagInstruction flagInstructionAt(uint64_t addr, uint32_t size) const;
  // Traces `kind`, the instruction about to run at `addr` (see traceFlagInstruction).
  void traceFlag(FlagInstruction kind, uint64_t addr, uint32_t size);
  // In block mode, at the start of the block of `size` bytes at `addr`: traces its first
  // instruction if it changes the interrupt flag, and checks it against the junk in the scratch
  // registers (as traceFlagInstruction and watchScratch), from what the note of the block keeps.
  void enterBlock(uint64_t addr, uint32_t size);
  // In block mode: hooks the interrupt-flag instructions that a block scan found past the
  // block's first (which the block hook sees).
  void hookFlagInstructions(uint64_t blockStart, const std::vector<uint32_t> &found);
  // Traces the change of the interrupt flag by a popf or iret that ran since the last call, if
  // one did. Inline, as every block and access asks and almost never is there one.
  void settleFlag() {
    if (flagPending_ != nullptr) {
      settlePendingFlag();
    }
  }
  void settlePendingFlag();
  // HostCalls.cpp. The registers that the calling convention has the callee preserve, as the CPU
  // holds them now.
  PreservedState preservedState();
  // Fills EAX (unless `keepEax`), ECX, EDX and the arithmetic flags with junk, as the host
  // function `callee` may leave them at its return (nullptr: as a caller may leave them at a call
  // into the image), and marks them as junk until the image writes them.
  void scrambleScratch(const char *callee, bool keepEax);
  // Checks the code of `size` bytes at `addr`, about to run, against the junk left in the
  // scratch registers: RunError when it reads junk before writing it (code outside the image
  // ends the watch, as it is not known).
  void watchScratch(uint64_t addr, uint32_t size);
  // What the code of `size` bytes at `addr` does with the scratch state: decoded once per
  // target (CallerSavedScanner); a marker of the stub page's code, which is not watched; or
  // nullptr for code that is not the image's, which ends the watch.
  const CallerSavedUse *scratchUse(uint64_t addr, uint32_t size);
  // watchScratch's check of code that does `use` (scratchUse) with the scratch state. Inline for
  // the common case, code that reads no junk.
  void checkScratch(const CallerSavedUse *use) {
    if (use != nullptr && (use->readFirst & junk_) == 0) {
      junk_ &= ~use->written; // the stubs' marker reads and writes nothing
      return;
    }
    scratchReadOrLost(use);
  }
  // checkScratch's other cases: RunError for a read of junk; the watch ends on code that is
  // not the image's.
  void scratchReadOrLost(const CallerSavedUse *use);

  // Runs `body` inside a callback from the emulator: a C++ exception must not cross Unicorn's C
  // frames, so it is kept and rethrown once uc_emu_start has returned.
  template <typename F> void guarded(F body) {
    try {
      body();
    } catch (...) {
      if (!failure_) {
        failure_ = std::current_exception();
      }
      uc_emu_stop(uc_);
    }
  }
  // True while the model may see the module's accesses: not after a reset or a failure.
  bool live() const { return !halted_ && !failure_; }
  void sampleStack() {
    if (!options_.measure) {
      return;
    }
    uint32_t esp = reg(UC_X86_REG_ESP);
    if (esp < lowEsp_) {
      lowEsp_ = esp;
    }
  }
  void afterWrite() {
    if (chipset_->resetTookEffect()) {
      halted_ = true;
      uc_emu_stop(uc_);
    }
  }

  static uint32_t onIn(uc_engine *, uint32_t port, int size, void *self);
  static void onOut(uc_engine *, uint32_t port, int size, uint32_t value, void *self);
  static uint64_t onMmioRead(uc_engine *, uint64_t offset, unsigned size, void *region);
  static void onMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                          void *region);
  static void onStub(uc_engine *, uint64_t addr, uint32_t size, void *self);
  static bool onFetch(uc_engine *, uc_mem_type, uint64_t addr, int size, int64_t value, void *self);
  static void onFlagCode(uc_engine *, uint64_t addr, uint32_t size, void *self);
  static void onFlagCodeAt(uc_engine *, uint64_t addr, uint32_t size, void *self);
  static void onInstruction(uc_engine *, uint64_t addr, uint32_t size, void *self);
  static bool onImageWrite(uc_engine *, uc_mem_type, uint64_t addr, int size, int64_t value,
                           void *self);
  // With a debugger: a data access to RAM or the image, handed to it.
  static void onDebugAccess(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t value,
                            void *self);

  const bool dataWritable_;
  const EmulatedOptions options_;
  PeImage image_;
  bool perInstruction_; // the instruction hook: on every instruction (true), or on every block
  std::unique_ptr<Machine> machine_;
  HostBlock &ram_;
  HostBlock &imageMem_;
  HostBlock &stubs_;
  EmulatedMemory memory_;
  uc_engine *uc_;
  bool foreignCode_ = false; // code ran outside the image's read-only sections and the stubs
  Chipset *chipset_ = nullptr;
  HostFunctions *functions_ = nullptr;

  // State of the call under way.
  const char *callName_ = "";
  std::exception_ptr failure_;
  bool halted_ = false;       // a reset took effect
  bool droppedStore_ = false; // the last stop was a store into the image, not yet done
  bool stepping_ = false;     // executing the one instruction of stepOverDroppedStore
  bool stepped_ = false;
  uint64_t instructions_ = 0;
  // The translator's reads of code (onFetch): the end of the last one, the end of the code that
  // was checked, and whether a block was refused.
  BlockScanner scanner_;
  uint64_t nextFetch_ = 0;
  uint64_t checkedEnd_ = 0;
  bool fetchRefused_ = false;
  // Block mode (the hooked interrupt-flag instructions are the machine's): the flag instruction
  // that the last block hook traced at its block's start (so that a code hook at the same place
  // does not trace it again).
  uint64_t blockStartTraced_ = ~0ull;
  // What enterBlock found out about a block when it last ran, kept by the block's start so that
  // a block run again is neither looked up nor decoded again. A note holds while `gen` is
  // codeGen_: every read of code by the translator (onFetch) starts a new generation, as code
  // that changed is translated again before it runs.
  struct BlockNote {
    uint64_t addr = ~0ull;
    uint64_t gen = 0;
    uint32_t size = 0;
    FlagInstruction flag = FlagInstruction::None;
    const CallerSavedUse *use = nullptr; // of the image's code; nullptr: code not watched
    bool useKnown = false;               // `use` is set
  };
  static constexpr size_t kBlockNotes = 1024;
  std::array<BlockNote, kBlockNotes> blockNotes_{};
  uint64_t codeGen_ = 1;
  // A popf or iret whose effect on the interrupt flag is still to be seen.
  const char *flagPending_ = nullptr;
  bool flagBefore_ = false;
  ActivityBudget droppedStores_{kMaxDroppedStoresPerCall};
  uint32_t lowEsp_ = 0;
  std::vector<StallSample> stalls_;
  uint32_t lastMmioRead_ = 0;
  std::vector<EmulatedCallStats> stats_;
  // EIP while the debugger holds the CPU inside a hook: the image's instruction under way (0
  // between calls and at a return to the harness, where Unicorn's EIP is right).
  uint32_t debugEip_ = 0;
  // The calling convention: calls into the image so far (for the stack alignment of the next),
  // scrambles of the scratch registers so far, the scratch state that still holds junk and the
  // host function that left it (empty: the call into the image).
  uint64_t calls_ = 0;
  uint64_t scrambles_ = 0;
  CallerSavedScanner callerSaved_;
  CallerSavedSet junk_ = 0;
  std::string junkFrom_;
};

} // namespace vp::emulated
