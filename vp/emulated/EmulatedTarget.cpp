// The IA-32 image in Unicorn: flat 32-bit protected mode, ring 0, with this memory map
// (docs/emulation.md has the reasons):
//
//   0x00000000-0x000FFFFF  unclaimed MMIO (a NULL dereference reads all ones through the chipset)
//   0x00100000-0x010FFFFF  RAM: PEI structures allocated upwards, the stack in its top 1 MiB
//   ...                    MMIO: the ECAM window, the doorbell block, everything unclaimed
//   0xFFF00000-...         the image, relocated to this address and executed in place
//   0xFFFFE000-0xFFFFEFFF  host-function stubs (one `ret` each) and the stop address
//   ...-0xFFFFFFFF         unclaimed MMIO
//
// Every MMIO region forwards to Chipset::memRead/memWrite, which models and traces the access.
// RAM and the image are never covered by MMIO: where the ECAM window would overlap the image or
// the stub page, those win. (RAM lies below 64 MiB, where no window can start.)
#include "emulated/EmulatedTarget.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>

#include <unicorn/unicorn.h>

#include "platform/Chipset.h"
#include "run/Runner.h"
#include "scenario/ScenarioParser.h"

namespace vp {
namespace {

using namespace emulated;

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kStubStride = 16;
constexpr uint32_t kStopAddress = kStubPage + 0x800;
constexpr uint8_t kRet = 0xC3;
constexpr uint8_t kHlt = 0xF4;
constexpr uint8_t kCli = 0xFA;
constexpr uint8_t kSti = 0xFB;
constexpr uint32_t kEflagsIf = 1u << 9;
// Stores into the image that one call may have dropped before it counts as a runaway.
constexpr uint64_t kMaxDroppedStores = 1'000'000;

uint32_t PageUp(uint64_t v) {
  return static_cast<uint32_t>((v + kPage - 1) & ~uint64_t{kPage - 1});
}

std::string Hex(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << v;
  return s.str();
}

// Page-aligned host memory that backs a guest region.
struct HostBlock {
  explicit HostBlock(size_t size)
      : data(static_cast<uint8_t *>(std::aligned_alloc(kPage, size))), size(size) {
    if (data == nullptr) {
      throw std::bad_alloc();
    }
    std::memset(data, 0, size);
  }
  ~HostBlock() { std::free(data); }
  HostBlock(const HostBlock &) = delete;
  HostBlock &operator=(const HostBlock &) = delete;
  uint8_t *data;
  size_t size;
};

// The guest memory that the model reaches directly: RAM for reading and writing, the image and
// the stub page for reading (the PPI descriptor and instance lie in the image).
class EmulatedMemory : public GuestMemory {
public:
  EmulatedMemory(HostBlock &ram, HostBlock &image, HostBlock &stubs)
      : ram_(ram), image_(image), stubs_(stubs) {}

  unsigned pointerSize() const override { return 4; }

  Addr allocate(size_t size, size_t align) override {
    if (align == 0 || (align & (align - 1)) != 0) {
      throw std::logic_error("allocation alignment must be a power of two");
    }
    const uint64_t at = (uint64_t{kRamBase} + used_ + align - 1) & ~uint64_t{align - 1};
    if (at + size > kRamBase + kRamSize - kStackSize) {
      throw RunError("the emulated RAM for the PEI structures is exhausted");
    }
    used_ = at + size - kRamBase;
    std::memset(ram_.data + (at - kRamBase), 0, size);
    return at;
  }

  void read(Addr addr, void *out, size_t size) const override {
    std::memcpy(out, locate(addr, size, false), size);
  }
  void write(Addr addr, const void *in, size_t size) override {
    std::memcpy(locate(addr, size, true), in, size);
  }

  // The host address of [addr, addr + size), or nullptr when it is not inside RAM.
  uint8_t *ramAt(uint64_t addr, size_t size) const {
    if (addr >= kRamBase && addr + size <= uint64_t{kRamBase} + kRamSize) {
      return ram_.data + (addr - kRamBase);
    }
    return nullptr;
  }

private:
  uint8_t *locate(Addr addr, size_t size, bool write) const {
    if (uint8_t *p = ramAt(addr, size)) {
      return p;
    }
    if (!write) {
      for (const auto &[base, block] : {std::pair<uint32_t, HostBlock *>{kImageBase, &image_},
                                        std::pair<uint32_t, HostBlock *>{kStubPage, &stubs_}}) {
        if (addr >= base && addr + size <= base + block->size) {
          return block->data + (addr - base);
        }
      }
    }
    throw RunError(std::string("the model ") + (write ? "wrote" : "read") + " " +
                   std::to_string(size) + " bytes at " + Hex(addr) + ", outside the emulated RAM" +
                   (write ? "" : " and image"));
  }

  HostBlock &ram_;
  HostBlock &image_;
  HostBlock &stubs_;
  uint64_t used_ = 0;
};

class UnicornTarget : public EmulatedTarget {
public:
  UnicornTarget(const Scenario &scenario, PeImage image, const EmulatedOptions &options);
  ~UnicornTarget() override {
    if (uc_ != nullptr) {
      uc_close(uc_);
    }
  }

  GuestMemory &memory() override { return memory_; }
  Addr functionAddress(HostFunction fn) override {
    return kStubPage + kStubStride * static_cast<uint32_t>(fn);
  }
  void connect(Chipset &chipset, HostFunctions &functions) override;

  void setInterruptFlag(bool enabled) override {
    uint32_t flags = reg(UC_X86_REG_EFLAGS);
    setReg(UC_X86_REG_EFLAGS, enabled ? flags | kEflagsIf : flags & ~kEflagsIf);
  }
  bool interruptFlag() override { return (reg(UC_X86_REG_EFLAGS) & kEflagsIf) != 0; }
  // MM7 is the low 64 bits of the physical x87 register 7 (the MM7 register ids of this
  // Unicorn version read and write nothing).
  uint64_t mm7() override {
    Fp80 r{};
    check(uc_reg_read(uc_, UC_X86_REG_FP7, &r), "reading MM7");
    return r.mantissa;
  }
  void setMm7(uint64_t value) override {
    Fp80 r{};
    check(uc_reg_read(uc_, UC_X86_REG_FP7, &r), "reading MM7");
    r.mantissa = value;
    check(uc_reg_write(uc_, UC_X86_REG_FP7, &r), "writing MM7");
  }

  CallResult callEntry(Addr fileHandle, Addr peiServices) override {
    return call("CoprocessorBootPeiEntry", image_.entryPoint(), {fileHandle, peiServices});
  }
  CallResult callService(Addr ppi, ServiceFn fn, const ServiceArgs &a) override;

  const PeImage &image() const override { return image_; }
  const std::vector<EmulatedCallStats> &callStats() const override { return stats_; }

private:
  // The layout in which Unicorn reads and writes an x87 register: 64-bit significand, then
  // sign and exponent.
  struct Fp80 {
    uint64_t mantissa;
    uint16_t exponent;
    uint8_t pad[6];
  };

  static void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK) {
      throw RunError(std::string("emulator: ") + what + ": " + uc_strerror(err));
    }
  }
  uint32_t reg(int id) {
    uint32_t v = 0;
    check(uc_reg_read(uc_, id, &v), "reading a register");
    return v;
  }
  void setReg(int id, uint32_t v) { check(uc_reg_write(uc_, id, &v), "writing a register"); }

  void mapMemory();
  void mapMmio(uint64_t begin, uint64_t end);
  void addHooks();
  CallResult call(const char *name, uint32_t target, std::initializer_list<Addr> args);
  uc_err stepOverDroppedStore(uint32_t eip);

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
  static void onFlagInstruction(uc_engine *, uint64_t addr, uint32_t size, void *self);
  static void onInstruction(uc_engine *, uint64_t addr, uint32_t size, void *self);
  static bool onImageWrite(uc_engine *, uc_mem_type, uint64_t addr, int size, int64_t value,
                           void *self);

  struct MmioRegion {
    UnicornTarget *target;
    uint32_t base;
  };

  const bool dataWritable_;
  const EmulatedOptions options_;
  PeImage image_;
  HostBlock ram_;
  HostBlock imageMem_;
  HostBlock stubs_;
  EmulatedMemory memory_;
  uc_engine *uc_ = nullptr;
  std::vector<std::unique_ptr<MmioRegion>> regions_;
  Chipset *chipset_ = nullptr;
  HostFunctions *functions_ = nullptr;

  // State of the call under way.
  std::exception_ptr failure_;
  bool halted_ = false;       // a reset took effect
  bool droppedStore_ = false; // the last stop was a store into the image, not yet done
  bool stepping_ = false;     // executing the one instruction of stepOverDroppedStore
  bool stepped_ = false;
  uint64_t instructions_ = 0;
  uint32_t lowEsp_ = 0;
  std::vector<EmulatedCallStats> stats_;
};

UnicornTarget::UnicornTarget(const Scenario &scenario, PeImage image,
                             const EmulatedOptions &options)
    : dataWritable_(scenario.platform.dataWritable), options_(options), image_(std::move(image)),
      ram_(kRamSize), imageMem_(PageUp(image_.sizeOfImage())), stubs_(kPage),
      memory_(ram_, imageMem_, stubs_) {
  std::memcpy(imageMem_.data, image_.bytes().data(), image_.sizeOfImage());
  std::memset(stubs_.data, kHlt, kPage);
  for (int i = 0; i < kHostFunctionCount; ++i) {
    stubs_.data[i * kStubStride] = kRet;
  }
  check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "opening the IA-32 CPU");
}

void UnicornTarget::connect(Chipset &chipset, HostFunctions &functions) {
  chipset_ = &chipset;
  functions_ = &functions;
  mapMemory();
  addHooks();
}

void UnicornTarget::mapMemory() {
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data), "mapping RAM");
  // Flash whose data takes no stores is mapped read/execute only; onImageWrite drops each store.
  const uint32_t imageProt = dataWritable_ ? UC_PROT_ALL : UC_PROT_READ | UC_PROT_EXEC;
  check(uc_mem_map_ptr(uc_, kImageBase, imageMem_.size, imageProt, imageMem_.data),
        "mapping the image");
  check(uc_mem_map_ptr(uc_, kStubPage, kPage, UC_PROT_READ | UC_PROT_EXEC, stubs_.data),
        "mapping the stub page");

  // The rest of the 4 GiB as MMIO, cut at the edges of the ECAM window and the doorbell block
  // so that each device window is a region of its own.
  std::vector<uint64_t> cuts{0,
                             kRamBase,
                             uint64_t{kRamBase} + kRamSize,
                             kImageBase,
                             kImageBase + imageMem_.size,
                             kStubPage,
                             kStubPage + kPage,
                             kDoorbellBase,
                             kDoorbellBase + kDoorbellSize,
                             1ull << 32};
  if (chipset_->ecamSize() != 0) {
    cuts.push_back(chipset_->ecamBase());
    cuts.push_back(
        std::min<uint64_t>(uint64_t{chipset_->ecamBase()} + chipset_->ecamSize(), 1ull << 32));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  auto claimed = [&](uint64_t a) {
    return (a >= kRamBase && a < uint64_t{kRamBase} + kRamSize) ||
           (a >= kImageBase && a < kImageBase + imageMem_.size) ||
           (a >= kStubPage && a < kStubPage + kPage);
  };
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    if (!claimed(cuts[i])) {
      mapMmio(cuts[i], cuts[i + 1]);
    }
  }
}

void UnicornTarget::mapMmio(uint64_t begin, uint64_t end) {
  regions_.push_back(std::make_unique<MmioRegion>(MmioRegion{this, static_cast<uint32_t>(begin)}));
  MmioRegion *r = regions_.back().get();
  check(uc_mmio_map(uc_, begin, end - begin, onMmioRead, r, onMmioWrite, r), "mapping MMIO");
}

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
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onFlagInstruction), this,
                          at, at),
              "hooking cli/sti");
      }
    }
  }
  // One hook on every instruction: it counts them and enforces the budget.
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(onInstruction), this, 1, 0),
        "hooking instructions");
  if (!dataWritable_) {
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void *>(onImageWrite), this,
                      kImageBase, kImageBase + imageMem_.size - 1),
          "hooking stores into the image");
  }
}

CallResult UnicornTarget::callService(Addr ppi, ServiceFn fn, const ServiceArgs &a) {
  const uint32_t slot = static_cast<uint32_t>(fn);
  const uint32_t target = memory_.read32(ppi + 4 + 4 * slot);
  const char *name = ServiceFnName(fn);
  switch (fn) {
  case ServiceFn::WaitForCoprocessorReady:
    return call(name, target, {a.peiServices, a.self});
  case ServiceFn::CheckCoprocessorBootStatus:
    return call(name, target, {a.peiServices, a.self, a.flag});
  case ServiceFn::NotifyMemoryReady:
    return call(name, target,
                {a.peiServices, a.self, a.memoryStatus, a.doorbellValue, a.doorbellMode});
  case ServiceFn::PerformCoprocessorAction:
    return call(name, target, {a.peiServices, a.action});
  }
  throw std::logic_error("unknown service");
}

CallResult UnicornTarget::call(const char *name, uint32_t target,
                               std::initializer_list<Addr> args) {
  if (chipset_ == nullptr) {
    throw std::logic_error("the emulated target is not connected");
  }
  // A cdecl frame as a `call` would leave it: the return address (the stop address) at [ESP],
  // the arguments above it, each widened to 32 bits. ESP + 4 is 16-byte aligned.
  const uint32_t esp = kRamBase + kRamSize - 16 - 4 * static_cast<uint32_t>(args.size()) - 4;
  memory_.write32(esp, kStopAddress);
  uint32_t at = esp + 4;
  for (Addr v : args) {
    memory_.write32(at, static_cast<uint32_t>(v));
    at += 4;
  }
  setReg(UC_X86_REG_ESP, esp);
  setReg(UC_X86_REG_EBP, 0);

  failure_ = nullptr;
  halted_ = false;
  droppedStore_ = false;
  instructions_ = 0;
  lowEsp_ = esp;
  uint64_t dropped = 0;
  uint32_t pc = target;
  uc_err err;
  for (;;) {
    err = uc_emu_start(uc_, pc, kStopAddress, 0, 0);
    if (err == UC_ERR_WRITE_PROT && droppedStore_ && live()) {
      droppedStore_ = false;
      if (++dropped > kMaxDroppedStores) {
        throw RunError(std::string(name) + ": more than " + std::to_string(kMaxDroppedStores) +
                       " stores into the image (EIP " + Hex(reg(UC_X86_REG_EIP)) + ")");
      }
      err = stepOverDroppedStore(reg(UC_X86_REG_EIP));
      if (err == UC_ERR_OK && live() && reg(UC_X86_REG_EIP) != kStopAddress) {
        pc = reg(UC_X86_REG_EIP);
        continue;
      }
    }
    break;
  }
  stats_.push_back(EmulatedCallStats{name, instructions_, esp - lowEsp_});
  if (failure_) {
    std::rethrow_exception(failure_);
  }
  if (halted_) {
    return CallResult{true, 0};
  }
  const uint32_t eip = reg(UC_X86_REG_EIP);
  if (err != UC_ERR_OK) {
    throw RunError(std::string(name) + ": emulator fault: " + uc_strerror(err) + " at EIP " +
                   Hex(eip));
  }
  if (instructions_ > options_.instructionBudget) {
    throw RunError(std::string(name) + ": did not return within " +
                   std::to_string(options_.instructionBudget) + " instructions (EIP " + Hex(eip) +
                   ")");
  }
  if (eip != kStopAddress) {
    throw RunError(std::string(name) + ": stopped at EIP " + Hex(eip) + " without returning");
  }
  return CallResult{false, reg(UC_X86_REG_EAX)};
}

// The store that onImageWrite refused is done with the image writable for one instruction, and
// the image's bytes are put back: a store into flash changes nothing, the program goes on.
uc_err UnicornTarget::stepOverDroppedStore(uint32_t eip) {
  check(uc_mem_protect(uc_, kImageBase, imageMem_.size, UC_PROT_ALL), "unprotecting the image");
  // One instruction: onInstruction stops the CPU at the next. (uc_emu_start's own count would
  // do too, but switching it on and off flushes the translation cache at a large cost.)
  stepping_ = true;
  stepped_ = false;
  uc_err err = uc_emu_start(uc_, eip, kStopAddress, 0, 0);
  stepping_ = false;
  std::memcpy(imageMem_.data, image_.bytes().data(), image_.sizeOfImage());
  check(uc_mem_protect(uc_, kImageBase, imageMem_.size, UC_PROT_READ | UC_PROT_EXEC),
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

// At a stub: the return address is at [ESP], the cdecl arguments above it. The result goes in
// EAX (EDX:EAX for a 64-bit one); the stub's `ret` then returns to the module.
void UnicornTarget::onStub(uc_engine *, uint64_t addr, uint32_t, void *self) {
  auto *t = static_cast<UnicornTarget *>(self);
  if (!t->live()) {
    return;
  }
  t->guarded([&] {
    t->sampleStack();
    const auto fn = static_cast<HostFunction>((addr - kStubPage) / kStubStride);
    const uint32_t esp = t->reg(UC_X86_REG_ESP);
    uint64_t args[5] = {};
    for (int i = 0; i < HostFunctionArity(fn); ++i) {
      args[i] = t->memory_.read32(esp + 4 + 4 * static_cast<uint32_t>(i));
    }
    if (fn == HostFunction::CreateHob) { // Type and Length are UINT16 in 32-bit slots
      args[1] &= 0xFFFF;
      args[2] &= 0xFFFF;
    }
    const uint64_t result = t->functions_->invoke(fn, args);
    t->setReg(UC_X86_REG_EAX, static_cast<uint32_t>(result));
    t->setReg(UC_X86_REG_EDX, static_cast<uint32_t>(result >> 32));
    t->afterWrite();
  });
}

void UnicornTarget::onFlagInstruction(uc_engine *, uint64_t addr, uint32_t, void *self) {
  auto *t = static_cast<UnicornTarget *>(self);
  if (t->live()) {
    t->guarded(
        [&] { t->chipset_->cpuFlagInstruction(t->imageMem_.data[addr - kImageBase] == kSti); });
  }
}

void UnicornTarget::onInstruction(uc_engine *uc, uint64_t, uint32_t, void *self) {
  auto *t = static_cast<UnicornTarget *>(self);
  if (t->stepping_) {
    if (t->stepped_) {
      uc_emu_stop(uc); // not counted: it runs once the step is over
      return;
    }
    t->stepped_ = true;
  }
  if (++t->instructions_ > t->options_.instructionBudget) {
    uc_emu_stop(uc);
  }
}

// A store into the image when its data lies in flash: refused, so that the CPU stops at the
// storing instruction with the store undone; call() then steps over it.
bool UnicornTarget::onImageWrite(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self) {
  static_cast<UnicornTarget *>(self)->droppedStore_ = true;
  return false;
}

} // namespace

std::unique_ptr<EmulatedTarget> MakeEmulatedTarget(const Scenario &scenario,
                                                   const std::string &imagePath,
                                                   const EmulatedOptions &options) {
  PeImage image = PeImage::Load(imagePath, kImageBase);
  if (uint64_t{kImageBase} + PageUp(image.sizeOfImage()) > kStubPage) {
    throw ScenarioError(imagePath, 0, "the image is too large for the emulated flash");
  }
  return std::make_unique<UnicornTarget>(scenario, std::move(image), options);
}

std::unique_ptr<Target> MakeEmulatedTarget(const Scenario &scenario, const std::string &imagePath) {
  return MakeEmulatedTarget(scenario, imagePath, EmulatedOptions{});
}

} // namespace vp
