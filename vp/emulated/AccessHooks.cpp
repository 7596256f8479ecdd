// The emulated machine's hooks: ports, memory-mapped I/O, cli/sti, the instruction count, and
// stores into the image when its data lies in flash.
#include "emulated/UnicornTarget.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vp::emulated {

void UnicornTarget::addHooks() {
  uc_hook h;
  check(
      uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onIn), this, 1, 0, UC_X86_INS_IN),
      "hooking IN");
  check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onOut), this, 1, 0,
                    UC_X86_INS_OUT),
        "hooking OUT");
  for (int i = 0; i < kHostFunctionCount; ++i) {
    const uint64_t at = functionAddress(static_cast<HostFunction>(i));
    check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onStub), this, at, at),
          "hooking a host function");
  }
  // The translator's reads of code in RAM, the image and the stub page, none of which is mapped
  // executable: each read reaches onFetch, which checks a block before it is translated.
  for (const auto &[begin, size] : {std::pair<uint64_t, uint64_t>{kRamBase, kRamSize},
                                    std::pair<uint64_t, uint64_t>{kImageBase, imageMem_.size},
                                    std::pair<uint64_t, uint64_t>{kStubPage, kPage}}) {
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_FETCH_PROT, reinterpret_cast<void *>(onFetch), this,
                      begin, begin + size - 1),
          "hooking code fetches");
  }
  // One hook on every instruction: it counts them, enforces the budget, sees the instructions
  // that change the interrupt flag and, when measuring, samples the stack.
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onInstruction), this, 1, 0),
        "hooking instructions");
  if (!dataWritable_) {
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void *>(onImageWrite), this,
                      kImageBase, kImageBase + imageMem_.size - 1),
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
  auto *t = static_cast<UnicornTarget *>(self);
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
  auto *t = static_cast<UnicornTarget *>(self);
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
  UnicornTarget *t = r->target;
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
  UnicornTarget *t = r->target;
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
  auto *t = static_cast<UnicornTarget *>(self);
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
  // A block spans at most two pages.
  const size_t scanned = std::min<size_t>(available, 2 * kPage + 16);
  if (auto bad = scanner_.untranslatable(code, scanned, static_cast<uint32_t>(addr), end)) {
    fetchRefused_ = true;
    guarded([&] {
      throw RunError(std::string(callName_) + ": " + bad->why + " at " + Hex(bad->addr) +
                         ", which IA-32 faults on and the emulator cannot run",
                     bad->addr);
    });
    return;
  }
  checkedEnd_ = end;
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
  size_t available = 0;
  const uint8_t *code = hostCode(addr, available);
  if (code == nullptr || available < size) {
    return;
  }
  switch (ClassifyFlagInstruction(code, size)) {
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
    break;
  }
}

void UnicornTarget::settleFlag() {
  if (flagPending_ == nullptr) {
    return;
  }
  const char *insn = flagPending_;
  flagPending_ = nullptr;
  const bool now = interruptFlag();
  if (now != flagBefore_) {
    chipset_->cpuFlagInstruction(now, insn);
  }
}

void UnicornTarget::onInstruction(uc_engine *uc, uint64_t addr, uint32_t size, void *self) {
  auto *t = static_cast<UnicornTarget *>(self);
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
  if (t->live()) {
    t->guarded([&] {
      t->settleFlag();
      t->traceFlagInstruction(addr, size);
    });
  }
}

// A store into the image when its data lies in flash: refused, so that the CPU stops at the
// storing instruction with the store undone; call() then steps over it.
bool UnicornTarget::onImageWrite(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self) {
  static_cast<UnicornTarget *>(self)->droppedStore_ = true;
  return false;
}

} // namespace vp::emulated
