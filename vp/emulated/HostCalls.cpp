// Calls between the harness, the image and the host model: a cdecl frame into the image, and
// the stubs through which the image calls the PEI Foundation and the consumed PPIs.
#include "emulated/UnicornTarget.h"

#include <stdexcept>

namespace vp::emulated {
namespace {

// A UINT8 argument in its 32-bit stack slot. A calling module's compiler need not clear the
// slot's bits 31:8, so they hold junk here, in a fixed pattern that keeps runs deterministic;
// the image must read bits 7:0 only.
constexpr uint32_t kUnusedSlotBits = 0xA5A5A500;
constexpr uint32_t ByteInSlot(uint8_t value) {
  return kUnusedSlotBits | value;
}

// What scratchUse gives for the stubs' code: the host's, not watched.
const CallerSavedUse kStubUse{};

} // namespace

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
    return call(
        name, target,
        {a.peiServices, a.self, ByteInSlot(a.memoryStatus), a.doorbellValue, a.doorbellMode});
  case ServiceFn::PerformCoprocessorAction:
    return call(name, target, {a.peiServices, ByteInSlot(a.action)});
  }
  throw std::logic_error("unknown service");
}

CallResult UnicornTarget::call(const char *name, uint32_t target,
                               std::initializer_list<Addr> args) {
  if (chipset_ == nullptr) {
    throw std::logic_error("the emulated target is not connected");
  }
  // A cdecl frame as a `call` would leave it: the return address (the stop address) at [ESP],
  // the arguments above it, one 32-bit slot each (a UINT8 with junk above it, ByteInSlot). The
  // arguments start 16-, 8- or 4-byte aligned, in turn from one call to the next.
  const uint32_t argBytes = 4 * static_cast<uint32_t>(args.size());
  const uint32_t argsAt =
      ((kRamBase + kRamSize - 32 - argBytes) & ~15u) + ArgumentAlignment(calls_++);
  const uint32_t esp = argsAt - 4;
  memory_.write32(esp, kStopAddress);
  uint32_t at = esp + 4;
  for (Addr v : args) {
    memory_.write32(at, static_cast<uint32_t>(v));
    at += 4;
  }
  setReg(UC_X86_REG_ESP, esp);
  // EBP points at a zeroed frame record above the arguments, where a debugger that walks the
  // frame chain finds its end (an EBP of 0 would make the harness's frame look like no frame).
  const uint32_t frameRecord = kRamBase + kRamSize - 8;
  memory_.write32(frameRecord, 0);
  memory_.write32(frameRecord + 4, 0);
  setReg(UC_X86_REG_EBP, frameRecord);
  // The caller's registers as a PEI core leaves them: values of its own in EBX, ESI and EDI,
  // which the callee must give back; junk in EAX, ECX, EDX and the arithmetic flags; the
  // direction flag clear; the x87 unit with an empty register stack and the control word 0x027F
  // (its registers' bits, MM7's among them, stay as they are).
  setReg(UC_X86_REG_EBX, 0xB0B00000u | static_cast<uint32_t>(calls_ & 0xFFFF));
  setReg(UC_X86_REG_ESI, 0x51510000u | static_cast<uint32_t>(calls_ & 0xFFFF));
  setReg(UC_X86_REG_EDI, 0xD1D10000u | static_cast<uint32_t>(calls_ & 0xFFFF));
  setReg(UC_X86_REG_EFLAGS, reg(UC_X86_REG_EFLAGS) & ~kEflagsDirection);
  scrambleScratch(nullptr, false);
  setReg(UC_X86_REG_FPCW, kFpuControlAtCall);
  setReg(UC_X86_REG_FPTAG, kFpuTagsEmpty);
  PreservedState before = preservedState();
  before.esp = esp + 4; // the return pops the return address, nothing more

  callName_ = name;
  failure_ = nullptr;
  halted_ = false;
  droppedStore_ = false;
  instructions_ = 0;
  lowEsp_ = esp;
  stalls_.clear();
  droppedStores_.beginCall();
  uint32_t pc = target;
  uc_err err;
  for (;;) {
    err = uc_emu_start(uc_, pc, kStopAddress, 0, 0);
    if (err == UC_ERR_WRITE_PROT && droppedStore_ && live()) {
      droppedStore_ = false;
      if (droppedStores_.spend()) {
        const uint32_t at = reg(UC_X86_REG_EIP);
        throw RunError(std::string(name) + ": " + droppedStores_.passed("stores into the image") +
                           " (EIP " + Hex(at) + ")",
                       at);
      }
      err = stepOverDroppedStore(reg(UC_X86_REG_EIP));
      if (err == UC_ERR_OK && live() && reg(UC_X86_REG_EIP) != kStopAddress) {
        pc = reg(UC_X86_REG_EIP);
        continue;
      }
    }
    break;
  }
  if (!failure_ && !halted_ && err == UC_ERR_OK) {
    settleFlag(); // a popf or iret just before the return
  }
  const uint32_t argsTop = esp + 4 + 4 * static_cast<uint32_t>(args.size());
  stats_.push_back(EmulatedCallStats{name, instructions_, argsTop - lowEsp_, std::move(stalls_)});
  if (failure_) {
    // A failure inside a hook happened where the CPU stopped: the trace's fault names it.
    try {
      std::rethrow_exception(failure_);
    } catch (const RunError &e) {
      if (e.eip()) {
        throw;
      }
      throw RunError(e.what(), reg(UC_X86_REG_EIP));
    }
  }
  if (halted_) {
    return CallResult{true, 0};
  }
  const uint32_t eip = reg(UC_X86_REG_EIP);
  if (err != UC_ERR_OK) {
    throw RunError(
        std::string(name) + ": emulator fault: " + uc_strerror(err) + " at EIP " + Hex(eip), eip);
  }
  if (instructions_ > options_.instructionBudget) {
    throw RunError(std::string(name) + ": did not return within " +
                       std::to_string(options_.instructionBudget) + " instructions (EIP " +
                       Hex(eip) + ")",
                   eip);
  }
  if (eip != kStopAddress) {
    throw RunError(std::string(name) + ": stopped at EIP " + Hex(eip) + " without returning", eip);
  }
  std::string breaches = ConventionBreaches(before, preservedState());
  if ((junk_ & kEax) != 0) { // every function of the image returns a value
    breaches += std::string(breaches.empty() ? "" : "; ") + "caller-saved register EAX " +
                (junkFrom_.empty() ? "returned as the call left it, never written"
                                   : "relied on across a call: returned as " + junkFrom_ +
                                         " left it (a callee may change EAX, ECX, EDX and the "
                                         "arithmetic flags)");
  }
  junk_ = 0;
  if (!breaches.empty()) {
    throw RunError(std::string(name) + ": calling convention broken: " + breaches);
  }
  if (options_.debug != nullptr) {
    debugEip_ = 0; // back in the harness: Unicorn's EIP is right
    options_.debug->afterReturn(*this, eip);
  }
  return CallResult{false, reg(UC_X86_REG_EAX)};
}

PreservedState UnicornTarget::preservedState() {
  PreservedState s;
  s.ebx = reg(UC_X86_REG_EBX);
  s.esi = reg(UC_X86_REG_ESI);
  s.edi = reg(UC_X86_REG_EDI);
  s.ebp = reg(UC_X86_REG_EBP);
  s.esp = reg(UC_X86_REG_ESP);
  s.eflags = reg(UC_X86_REG_EFLAGS);
  s.fpuControl = static_cast<uint16_t>(reg(UC_X86_REG_FPCW));
  s.fpuTags = static_cast<uint16_t>(reg(UC_X86_REG_FPTAG));
  return s;
}

void UnicornTarget::scrambleScratch(const char *callee, bool keepEax) {
  const ScratchJunk j = CalleeJunk(scrambles_++);
  if (!keepEax) {
    setReg(UC_X86_REG_EAX, j.eax);
  }
  setReg(UC_X86_REG_ECX, j.ecx);
  setReg(UC_X86_REG_EDX, j.edx);
  setReg(UC_X86_REG_EFLAGS, (reg(UC_X86_REG_EFLAGS) & ~kEflagsArithmetic) | j.flags);
  junk_ = kEcx | kEdx | kArithmeticFlags | (keepEax ? 0 : kEax);
  junkFrom_ = callee != nullptr ? callee : "";
}

void UnicornTarget::watchScratch(uint64_t addr, uint32_t size) {
  if (junk_ == 0) {
    return;
  }
  checkScratch(scratchUse(addr, size));
}

const CallerSavedUse *UnicornTarget::scratchUse(uint64_t addr, uint32_t size) {
  if (addr >= kStubPage && addr < kStubPage + kPage) {
    return &kStubUse;
  }
  size_t available = 0;
  const uint8_t *code = addr >= kImageBase && addr < kImageBase + imageMem_.size
                            ? hostCode(addr, available)
                            : nullptr;
  if (code == nullptr || size == 0 || available < size) {
    return nullptr; // code that is not the image's: not watched
  }
  return &callerSaved_.use(code, size, static_cast<uint32_t>(addr));
}

void UnicornTarget::scratchReadOrLost(const CallerSavedUse *use) {
  if (use == &kStubUse) {
    return; // the stubs' own code is the host's
  }
  if (use == nullptr) {
    junk_ = 0;
    return;
  }
  if (const CallerSavedSet hit = use->readFirst & junk_; hit != 0) {
    const unsigned bit = static_cast<unsigned>(__builtin_ctz(hit));
    const uint32_t at = use->readAt[bit];
    const std::string what =
        std::string("caller-saved ") + (bit < 9 ? "register " : "flag ") + CallerSavedName(bit);
    throw RunError(
        std::string(callName_) + ": calling convention broken: " +
            (junkFrom_.empty()
                 ? what + " read at " + Hex(at) +
                       " before the image wrote it, as the call left it (a caller leaves junk in "
                       "EAX, ECX, EDX and the arithmetic flags)"
                 : what + " relied on across a call: read at " + Hex(at) + " after " + junkFrom_ +
                       " returned, before the image wrote it (a callee may change EAX, ECX, EDX "
                       "and the arithmetic flags)"),
        at);
  }
  junk_ &= ~use->written;
}

// At a stub: the return address is at [ESP], the cdecl arguments above it. The result goes in
// EAX; the stub's `ret` then returns to the module.
void UnicornTarget::onStub(uc_engine *, uint64_t addr, uint32_t, void *self) {
  auto *t = owner(self);
  if (!t->live()) {
    return;
  }
  t->guarded([&] {
    t->settleFlag(); // a popf or iret before this access comes first
    t->sampleStack();
    const auto fn = static_cast<HostFunction>((addr - kStubPage) / kStubStride);
    const uint32_t esp = t->reg(UC_X86_REG_ESP);
    uint64_t args[5] = {};
    for (int i = 0; i < HostFunctionArity(fn); ++i) {
      args[i] = t->memory_.read32(esp + 4 + 4 * static_cast<uint32_t>(i));
    }
    if (fn == HostFunction::Stall && t->options_.measure) {
      t->stalls_.push_back(StallSample{t->memory_.read32(esp), static_cast<uint32_t>(args[2]),
                                       t->lastMmioRead_, t->instructions_});
    }
    if (fn == HostFunction::CreateHob) { // Type and Length are UINT16 in 32-bit slots
      args[1] &= 0xFFFF;
      args[2] &= 0xFFFF;
    }
    const uint64_t result = t->functions_->invoke(fn, args);
    // A callee's result in EAX (none of these returns 64 bits); junk in the other scratch
    // registers and the arithmetic flags, as a real callee may leave them.
    const bool hasResult = HostFunctionHasResult(fn);
    if (hasResult) {
      t->setReg(UC_X86_REG_EAX, static_cast<uint32_t>(result));
    }
    t->scrambleScratch(HostFunctionName(fn), hasResult);
    t->afterWrite();
  });
}

} // namespace vp::emulated
