// The emulated machine's hooks: ports, memory-mapped I/O, cli/sti, the instruction count, and
// stores into the image when its data lies in flash.
#include "emulated/UnicornTarget.h"

#include <cstring>

namespace vp::emulated {

void UnicornTarget::addHooks() {
  uc_hook h;
  check(Unicorn().hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onIn), this, 1, 0,
                           UC_X86_INS_IN),
        "hooking IN");
  check(Unicorn().hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(onOut), this, 1, 0,
                           UC_X86_INS_OUT),
        "hooking OUT");
  for (int i = 0; i < kHostFunctionCount; ++i) {
    const uint64_t at = functionAddress(static_cast<HostFunction>(i));
    check(Unicorn().hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onStub), this, at, at),
          "hooking a host function");
  }
  // cli and sti: a code hook fires only where an instruction starts, so one on every 0xFA or
  // 0xFB byte of the executable sections catches exactly those instructions.
  for (const PeSection &s : image_.sections()) {
    if (!s.executable()) {
      continue;
    }
    for (uint32_t off = 0; off < s.memorySize(); ++off) {
      const uint8_t b = imageMem_.data[s.rva + off];
      if (b == kCli || b == kSti) {
        const uint64_t at = uint64_t{kImageBase} + s.rva + off;
        check(Unicorn().hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onFlagInstruction),
                                 this, at, at),
              "hooking cli/sti");
      }
    }
  }
  // The budget: a hook on every instruction counts them exactly (and samples the stack) where
  // the figures are wanted, or where a dropped store must be stepped over one instruction at a
  // time; otherwise a hook on every translation block counts blocks, each at least one
  // instruction, at a fraction of the cost.
  if (options_.measure || !dataWritable_ || options_.debug != nullptr) {
    check(Unicorn().hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onInstruction), this,
                             1, 0),
          "hooking instructions");
  } else {
    check(Unicorn().hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(onInstruction), this,
                             1, 0),
          "hooking blocks");
  }
  if (!dataWritable_) {
    check(Unicorn().hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT,
                             reinterpret_cast<void *>(onImageWrite), this, kImageBase,
                             kImageBase + imageMem_.size - 1),
          "hooking stores into the image");
  }
}

// The store that onImageWrite refused is done with the image writable for one instruction, and
// the image's bytes are put back: a store into flash changes nothing, the program goes on.
uc_err UnicornTarget::stepOverDroppedStore(uint32_t eip) {
  check(Unicorn().mem_protect(uc_, kImageBase, imageMem_.size, UC_PROT_ALL),
        "unprotecting the image");
  // One instruction: onInstruction stops the CPU at the next. (uc_emu_start's own count would
  // do too, but switching it on and off flushes the translation cache at a large cost.)
  stepping_ = true;
  stepped_ = false;
  uc_err err = Unicorn().emu_start(uc_, eip, kStopAddress, 0, 0);
  stepping_ = false;
  std::memcpy(imageMem_.data, image_.bytes().data(), image_.sizeOfImage());
  check(Unicorn().mem_protect(uc_, kImageBase, imageMem_.size, UC_PROT_READ | UC_PROT_EXEC),
        "protecting the image");
  return err;
}

uint32_t UnicornTarget::onIn(uc_engine *, uint32_t port, int size, void *self) {
  auto *t = static_cast<UnicornTarget *>(self);
  uint32_t value = 0xFFFFFFFFu;
  if (t->live()) {
    t->guarded([&] {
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

void UnicornTarget::onFlagInstruction(uc_engine *, uint64_t addr, uint32_t, void *self) {
  auto *t = static_cast<UnicornTarget *>(self);
  if (t->live()) {
    t->guarded(
        [&] { t->chipset_->cpuFlagInstruction(t->imageMem_.data[addr - kImageBase] == kSti); });
  }
}

void UnicornTarget::onInstruction(uc_engine *uc, uint64_t addr, uint32_t, void *self) {
  auto *t = static_cast<UnicornTarget *>(self);
  if (t->stepping_) {
    if (t->stepped_) {
      Unicorn().emu_stop(uc); // not counted: it runs once the step is over
      return;
    }
    t->stepped_ = true;
  }
  if (t->options_.measure) {
    t->sampleStack(); // ESP as the instructions so far left it
  }
  if (++t->instructions_ > t->options_.instructionBudget) {
    Unicorn().emu_stop(uc);
  } else if (t->options_.debug != nullptr) {
    t->debugBefore(static_cast<uint32_t>(addr));
  }
}

// A store into the image when its data lies in flash: refused, so that the CPU stops at the
// storing instruction with the store undone; call() then steps over it.
bool UnicornTarget::onImageWrite(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self) {
  static_cast<UnicornTarget *>(self)->droppedStore_ = true;
  return false;
}

} // namespace vp::emulated
