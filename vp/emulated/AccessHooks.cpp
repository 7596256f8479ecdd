// The emulated machine's hooks: ports, memory-mapped I/O, cli/sti, the instruction count, and
// stores into the image when its data lies in flash.
#include "emulated/UnicornTarget.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vp::emulated {

void UnicornTarget::addHooks() {
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onIn), machine_.get(), 1, 0,
                    UC_X86_INS_IN),
        "hooking IN");
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onOut), machine_.get(), 1, 0,
                    UC_X86_INS_OUT),
        "hooking OUT");
  for (int i = 0; i < kHostFunctionCount; ++i) {
    const uint64_t at = functionAddress(static_cast<HostFunction>(i));
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onStub), machine_.get(), at,
                      at),
          "hooking a host function");
  }
  // The translator's reads of code in RAM, the image and the stub page, none of which is mapped
  // executable: each read reaches onFetch, which checks a block before it is translated.
  for (const auto &[begin, size] : {std::pair<uint64_t, uint64_t>{kRamBase, kRamSize},
                                    std::pair<uint64_t, uint64_t>{kImageBase, imageMem_.size},
                                    std::pair<uint64_t, uint64_t>{kStubPage, kPage}}) {
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_FETCH_PROT, reinterpret_cast<void *>(onFetch),
                      machine_.get(), begin, begin + size - 1),
          "hooking code fetches");
  }
  // The budget: a hook on every instruction counts them exactly (and samples the stack) where
  // the figures are wanted, or where a dropped store must be stepped over one instruction at a
  // time; otherwise a hook on every translation block counts blocks, each at least one
  // instruction, at a fraction of the cost. Either sees the interrupt flag's instructions: the
  // one on every instruction all of them, the block hook those that start a block, and
  // onFetch hooks the others as it finds them (traceFlagInstruction).
  if (perInstruction_) {
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onInstruction),
                      machine_.get(), 1, 0),
          "hooking instructions");
  } else {
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(onInstruction),
                      machine_.get(), 1, 0),
          "hooking blocks");
  }
  // Data accesses to RAM and the image, for a debugger's watchpoints: only with one, as every
  // load and store then costs a call.
  if (options_.debug != nullptr) {
    for (const auto &[begin, size] : {std::pair<uint64_t, uint64_t>{kRamBase, kRamSize},
                                      std::pair<uint64_t, uint64_t>{kImageBase, imageMem_.size}}) {
      check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void *>(onDebugAccess), this, begin, begin + size - 1),
            "hooking data accesses");
    }
  }
  if (!dataWritable_) {
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void *>(onImageWrite),
                      machine_.get(), kImageBase, kImageBase + imageMem_.size - 1),
          "hooking stores into the image");
  }
}

// The store that onImageWrite refused is done with the image writable for one instruction, and
// the image's bytes are put back: a store into flash changes nothing, the program goes on.
uc_err UnicornTarget::stepOverDroppedStore(uint32_t eip) {
  check(uc_mem_protect(uc_, kImageBase, imageMem_.size, UC_PROT_READ | UC_PROT_WRITE),
        "unprotecting the image");
  // One instruction: onInstruction stops the CPU at the next. (uc_emu_start's own count would
  // do too, but switching it on and off flushes the translation cache at a large cost.)
  stepping_ = true;
  stepped_ = false;
  uc_err err = uc_emu_start(uc_, eip, kStopAddress, 0, 0);
  stepping_ = false;
  std::memcpy(imageMem_.data, image_.bytes().data(), image_.sizeOfImage());
  check(uc_mem_protect(uc_, kImageBase, imageMem_.size, UC_PROT_READ), "protecting the image");
  return err;
}

uint32_t UnicornTarget::onIn(uc_engine *, uint32_t port, int size, void *self) {
  auto *t = owner(self);
  uint32_t value = 0xFFFFFFFFu;
  if (t->live()) {
    t->guarded([&] {
      t->settleFlag(); // a popf or iret before this access comes first
      t->sampleStack();
      value = t->chipset_->portRead(static_cast<uint16_t>(port), static_cast<unsigned>(size) * 8);
    });
  }
  return value;
}

void UnicornTarget::onOut(uc_engine *, uint32_t port, int size, uint32_t value, void *self) {
  auto *t = owner(self);
  if (t->live()) {
    t->guarded([&] {
      t->settleFlag(); // a popf or iret before this access comes first
      t->sampleStack();
      const unsigned width = static_cast<unsigned>(size) * 8;
      const uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
      t->chipset_->portWrite(static_cast<uint16_t>(port), width, value & mask);
      t->afterWrite();
    });
  }
}

uint64_t UnicornTarget::onMmioRead(uc_engine *, uint64_t offset, unsigned size, void *region) {
  auto *r = static_cast<MmioRegion *>(region);
  UnicornTarget *t = r->machine->owner;
  uint64_t value = ~0ull;
  if (t->live()) {
    t->guarded([&] {
      t->settleFlag(); // a popf or iret before this access comes first
      t->sampleStack();
      const uint32_t addr = r->base + static_cast<uint32_t>(offset);
      t->lastMmioRead_ = addr;
      if (size == 8) { // not made by the module's primitives; seen as two 32-bit reads
        value = t->chipset_->memRead(addr, 32) | uint64_t{t->chipset_->memRead(addr + 4, 32)} << 32;
      } else {
        value = t->chipset_->memRead(addr, size * 8);
      }
    });
  }
  return value;
}

void UnicornTarget::onMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value,
                                void *region) {
  auto *r = static_cast<MmioRegion *>(region);
  UnicornTarget *t = r->machine->owner;
  if (t->live()) {
    t->guarded([&] {
      t->settleFlag(); // a popf or iret before this access comes first
      t->sampleStack();
      const uint32_t addr = r->base + static_cast<uint32_t>(offset);
      if (size == 8) {
        t->chipset_->memWrite(addr, 32, static_cast<uint32_t>(value));
        t->chipset_->memWrite(addr + 4, 32, static_cast<uint32_t>(value >> 32));
      } else {
        t->chipset_->memWrite(addr, size * 8, static_cast<uint32_t>(value));
      }
      t->afterWrite();
    });
  }
}

// Code is mapped without execute permission, so the translator's every read of it lands here
// before the block is translated. A read that does not continue the last one starts a block:
// the block is decoded to its end, and refused when it holds an instruction that Unicorn 2.0.1
// cannot translate (it would abort the process). A refused fetch stops the CPU with
// UC_ERR_FETCH_PROT, and every later fetch is refused: the run ends there.
bool UnicornTarget::onFetch(uc_engine *, uc_mem_type, uint64_t addr, int size, int64_t,
                            void *self) {
  auto *t = owner(self);
  ++t->codeGen_; // the block notes of enterBlock no longer hold
  if (t->fetchRefused_ || !t->live()) {
    return false;
  }
  if (addr != t->nextFetch_ || addr >= t->checkedEnd_) {
    t->checkBlock(addr);
    if (t->fetchRefused_) {
      return false;
    }
  }
  t->nextFetch_ = addr + static_cast<uint64_t>(size);
  return true;
}

void UnicornTarget::checkBlock(uint64_t addr) {
  size_t available = 0;
  const uint8_t *code = hostCode(addr, available);
  if (code == nullptr) {
    return;
  }
  uint32_t end = 0;
  std::vector<uint32_t> flags;
  // A block spans at most two pages.
  const size_t scanned = std::min<size_t>(available, 2 * kPage + 16);
  if (auto bad = scanner_.untranslatable(code, scanned, static_cast<uint32_t>(addr), end, flags)) {
    fetchRefused_ = true;
    guarded([&] {
      throw RunError(std::string(callName_) + ": " + bad->why + " at " + Hex(bad->addr) +
                         ", which IA-32 faults on and the emulator cannot run",
                     bad->addr);
    });
    return;
  }
  checkedEnd_ = end;
  noteCode(addr, end);
  if (!perInstruction_ && !flags.empty()) {
    guarded([&] { hookFlagInstructions(addr, flags); });
  }
}

// Called while the block is being translated, after its first instruction and before the
// others: a hook added now is in this translation.
void UnicornTarget::hookFlagInstructions(uint64_t blockStart, const std::vector<uint32_t> &found) {
  for (const uint32_t at : found) {
    if (at == blockStart || machine_->flagHookAll || machine_->flagHooks.count(at) != 0) {
      continue;
    }
    uc_hook h;
    if (machine_->flagHooks.size() < kMaxFlagHooks) {
      machine_->flagHooks.insert(at);
      check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onFlagCodeAt),
                        machine_.get(), at, at),
            "hooking an interrupt-flag instruction");
    } else {
      machine_->flagHookAll = true;
      check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onFlagCode), machine_.get(),
                        1, 0),
            "hooking every instruction");
    }
  }
}

// A hook on one instruction: once the hook on every instruction is there, Unicorn calls that
// one too wherever it calls this.
void UnicornTarget::onFlagCodeAt(uc_engine *uc, uint64_t addr, uint32_t size, void *self) {
  if (!static_cast<Machine *>(self)->flagHookAll) {
    onFlagCode(uc, addr, size, self);
  }
}

void UnicornTarget::onFlagCode(uc_engine *, uint64_t addr, uint32_t size, void *self) {
  auto *t = owner(self);
  const bool tracedByBlockHook = addr == t->blockStartTraced_;
  t->blockStartTraced_ = ~0ull;
  if (t->live() && !tracedByBlockHook) {
    t->guarded([&] {
      t->settleFlag();
      t->traceFlagInstruction(addr, size);
    });
  }
}

const uint8_t *UnicornTarget::hostCode(uint64_t addr, size_t &available) const {
  for (const auto &[base, block] : {std::pair<uint64_t, const HostBlock *>{kRamBase, &ram_},
                                    std::pair<uint64_t, const HostBlock *>{kImageBase, &imageMem_},
                                    std::pair<uint64_t, const HostBlock *>{kStubPage, &stubs_}}) {
    if (addr >= base && addr < base + block->size) {
      available = static_cast<size_t>(base + block->size - addr);
      return block->data + (addr - base);
    }
  }
  return nullptr;
}

// cli and sti are traced as they start; a popf or iret when the next instruction (or the next
// access of the model) shows that it changed the flag.
void UnicornTarget::traceFlagInstruction(uint64_t addr, uint32_t size) {
  traceFlag(flagInstructionAt(addr, size), addr, size);
}

FlagInstruction UnicornTarget::flagInstructionAt(uint64_t addr, uint32_t size) const {
  size_t available = 0;
  const uint8_t *code = hostCode(addr, available);
  if (code == nullptr || available < size) {
    return FlagInstruction::None;
  }
  return size != 0 ? ClassifyFlagInstruction(code, size)
                   : ClassifyFlagInstructionAt(code, available);
}

void UnicornTarget::traceFlag(FlagInstruction kind, uint64_t addr, uint32_t size) {
  switch (kind) {
  case FlagInstruction::Cli:
    chipset_->cpuFlagInstruction(false);
    break;
  case FlagInstruction::Sti:
    chipset_->cpuFlagInstruction(true);
    break;
  case FlagInstruction::Popf:
    flagPending_ = "popf";
    flagBefore_ = interruptFlag();
    break;
  case FlagInstruction::Iret:
    flagPending_ = "iret";
    flagBefore_ = interruptFlag();
    break;
  case FlagInstruction::None:
    return;
  }
  if (!perInstruction_ && size == 0) {
    blockStartTraced_ = addr;
  }
}

void UnicornTarget::enterBlock(uint64_t addr, uint32_t size) {
  BlockNote &note = blockNotes_[(addr ^ (addr >> 10)) % kBlockNotes];
  if (note.addr != addr || note.size != size || note.gen != codeGen_) {
    note = BlockNote{addr, codeGen_, size, flagInstructionAt(addr, 0), nullptr, false};
  }
  if (note.flag != FlagInstruction::None) {
    traceFlag(note.flag, addr, 0);
  }
  if (junk_ == 0) {
    return;
  }
  if (!note.useKnown) {
    note.use = scratchUse(addr, size);
    note.useKnown = true;
  }
  checkScratch(note.use);
}

void UnicornTarget::settlePendingFlag() {
  const char *insn = flagPending_;
  flagPending_ = nullptr;
  const bool now = interruptFlag();
  if (now != flagBefore_) {
    chipset_->cpuFlagInstruction(now, insn);
  }
}

void UnicornTarget::onInstruction(uc_engine *uc, uint64_t addr, uint32_t size, void *self) {
  auto *t = owner(self);
  if (t->stepping_) {
    if (t->stepped_) {
      uc_emu_stop(uc); // not counted: it runs once the step is over
      return;
    }
    t->stepped_ = true;
  }
  if (t->options_.measure) {
    t->sampleStack(); // ESP as the instructions so far left it
  }
  if (++t->instructions_ > t->options_.instructionBudget) {
    uc_emu_stop(uc);
    return;
  }
  if (t->options_.debug != nullptr) {
    t->debugBefore(static_cast<uint32_t>(addr));
  }
  if (t->live()) {
    t->guarded([&] {
      t->settleFlag();
      // A block hook sees the block's first instruction only, as it starts.
      t->blockStartTraced_ = ~0ull;
      if (t->perInstruction_) {
        t->traceFlagInstruction(addr, size);
        t->watchScratch(addr, size);
      } else {
        t->enterBlock(addr, size);
      }
    });
  }
}

// A store into the image when its data lies in flash: refused, so that the CPU stops at the
// storing instruction with the store undone; call() then steps over it.
bool UnicornTarget::onImageWrite(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self) {
  owner(self)->droppedStore_ = true;
  return false;
}

} // namespace vp::emulated
