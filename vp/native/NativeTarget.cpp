#include "native/NativeTarget.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "CoprocessorBootPpi.h"
#include "Pi/PiStallPpi.h"
#include "entry/CoprocessorBootPeiEntry.h"
#include "hw/PcieConfig.h"
#include "hw/host/HostPlatform.h"
#include "platform/Chipset.h"
#include "platform/HostBlock.h"

namespace vp {
namespace {

// Thrown from the bus seam when a reset takes effect; the module's frames have unwind tables
// and no cleanups, so it unwinds straight back to the call that the harness made.
struct ResetTookEffect {};

// Host RAM for the PEI structures: one block that never moves, addresses are host pointers. An
// anonymous mapping: zero already, and only the pages a run touches cost anything (a zeroed
// vector of 1 MiB took a page fault on each of its 256 pages, a third of a short run).
class HostMemory : public GuestMemory {
public:
  explicit HostMemory(size_t size) : block_(size) {}
  unsigned pointerSize() const override { return sizeof(void *); }
  Addr allocate(size_t size, size_t align) override {
    uintptr_t base = reinterpret_cast<uintptr_t>(block_.data);
    uintptr_t at = (base + used_ + align - 1) & ~(uintptr_t{align} - 1);
    if (at + size > base + block_.size) {
      throw std::runtime_error("host memory for the PEI structures is exhausted");
    }
    used_ = at + size - base;
    // Past the last allocation the block is as the mapping made it, zero, until the module has
    // run (it may write past what it was given); clearing it anyway would fault in every page
    // of the HOB area before the run touches any.
    if (moduleRan_) {
      std::memset(reinterpret_cast<void *>(at), 0, size);
    }
    return at;
  }
  // The module is about to run with pointers into the block.
  void moduleRuns() { moduleRan_ = true; }
  void read(Addr addr, void *out, size_t size) const override {
    std::memcpy(out, reinterpret_cast<const void *>(addr), size);
  }
  void write(Addr addr, const void *in, size_t size) override {
    std::memcpy(reinterpret_cast<void *>(addr), in, size);
  }

private:
  HostBlock block_;
  size_t used_ = 0;
  bool moduleRan_ = false;
};

class NativeTarget;
NativeTarget *gActive = nullptr;

class NativeTarget : public Target {
public:
  NativeTarget() : memory_(1 << 20) {
    if (gActive != nullptr) {
      throw std::logic_error("a native target is already running the module");
    }
    gActive = this;
  }
  ~NativeTarget() override { gActive = nullptr; }

  GuestMemory &memory() override { return memory_; }
  Addr functionAddress(HostFunction fn) override;
  void connect(Chipset &chipset, HostFunctions &functions) override {
    chipset_ = &chipset;
    functions_ = &functions;
  }
  void setInterruptFlag(bool enabled) override { interruptFlag_ = enabled; }
  bool interruptFlag() override { return interruptFlag_; }
  uint64_t mm7() override { return mm7_; }
  void setMm7(uint64_t value) override { mm7_ = value; }

  CallResult callEntry(Addr fileHandle, Addr peiServices) override {
    // A fresh image: its one writable global starts as the image holds it.
    EcamBaseCache = 0;
    return guarded([&] {
      return CoprocessorBootPeiEntry(reinterpret_cast<EFI_PEI_FILE_HANDLE>(fileHandle),
                                     reinterpret_cast<CONST EFI_PEI_SERVICES **>(peiServices));
    });
  }

  CallResult callService(Addr ppiAddr, ServiceFn fn, const ServiceArgs &a) override {
    const auto *ppi = reinterpret_cast<const COPROCESSOR_BOOT_PPI *>(ppiAddr);
    auto *ps = reinterpret_cast<CONST EFI_PEI_SERVICES **>(a.peiServices);
    auto *self = reinterpret_cast<const COPROCESSOR_BOOT_PPI *>(a.self);
    switch (fn) {
    case ServiceFn::WaitForCoprocessorReady:
      return guarded([&] { return ppi->WaitForCoprocessorReady(ps, self); });
    case ServiceFn::CheckCoprocessorBootStatus:
      return guarded([&] {
        return ppi->CheckCoprocessorBootStatus(ps, self, reinterpret_cast<UINT8 *>(a.flag));
      });
    case ServiceFn::NotifyMemoryReady:
      return guarded([&] {
        return ppi->NotifyMemoryReady(ps, self, a.memoryStatus, a.doorbellValue, a.doorbellMode);
      });
    case ServiceFn::PerformCoprocessorAction:
      return guarded([&] { return ppi->PerformCoprocessorAction(ps, a.action); });
    }
    throw std::logic_error("unknown service");
  }

  // The seam of the host backend.
  Chipset &chipset() { return *chipset_; }
  HostFunctions &functions() { return *functions_; }
  void afterWrite() {
    if (chipset_->resetTookEffect()) {
      throw ResetTookEffect{};
    }
  }

private:
  template <typename F> CallResult guarded(F call) {
    memory_.moduleRuns();
    try {
      return CallResult{false, static_cast<uint64_t>(call())};
    } catch (const ResetTookEffect &) {
      return CallResult{true, 0};
    }
  }

  HostMemory memory_;
  Chipset *chipset_ = nullptr;
  HostFunctions *functions_ = nullptr;
  bool interruptFlag_ = false;
  uint64_t mm7_ = 0;
};

uint64_t Invoke(HostFunction fn, std::initializer_list<uint64_t> args) {
  return gActive->functions().invoke(fn, args.begin());
}

template <typename T> uint64_t A(T *p) {
  return reinterpret_cast<uintptr_t>(p);
}

EFI_STATUS EFIAPI HostInstallPpi(CONST EFI_PEI_SERVICES **ps, CONST EFI_PEI_PPI_DESCRIPTOR *list) {
  return Invoke(HostFunction::InstallPpi, {A(ps), A(list)});
}
EFI_STATUS EFIAPI HostLocatePpi(CONST EFI_PEI_SERVICES **ps, CONST EFI_GUID *guid, UINTN instance,
                                EFI_PEI_PPI_DESCRIPTOR **desc, VOID **ppi) {
  return Invoke(HostFunction::LocatePpi, {A(ps), A(guid), instance, A(desc), A(ppi)});
}
EFI_STATUS EFIAPI HostGetHobList(CONST EFI_PEI_SERVICES **ps, VOID **hobList) {
  return Invoke(HostFunction::GetHobList, {A(ps), A(hobList)});
}
EFI_STATUS EFIAPI HostCreateHob(CONST EFI_PEI_SERVICES **ps, UINT16 type, UINT16 length,
                                VOID **hob) {
  return Invoke(HostFunction::CreateHob, {A(ps), type, length, A(hob)});
}
EFI_STATUS EFIAPI HostStall(CONST EFI_PEI_SERVICES **ps, CONST EFI_PEI_STALL_PPI *self,
                            UINTN microseconds) {
  return Invoke(HostFunction::Stall, {A(ps), A(self), microseconds});
}
VOID EFIAPI HostNotifyResetType(UINT32 type) {
  Invoke(HostFunction::NotifyResetType, {type});
}
VOID EFIAPI HostPrepareForReset() {
  Invoke(HostFunction::PrepareForReset, {});
}

Addr NativeTarget::functionAddress(HostFunction fn) {
  switch (fn) {
  case HostFunction::InstallPpi:
    return reinterpret_cast<Addr>(&HostInstallPpi);
  case HostFunction::LocatePpi:
    return reinterpret_cast<Addr>(&HostLocatePpi);
  case HostFunction::GetHobList:
    return reinterpret_cast<Addr>(&HostGetHobList);
  case HostFunction::CreateHob:
    return reinterpret_cast<Addr>(&HostCreateHob);
  case HostFunction::Stall:
    return reinterpret_cast<Addr>(&HostStall);
  case HostFunction::NotifyResetType:
    return reinterpret_cast<Addr>(&HostNotifyResetType);
  case HostFunction::PrepareForReset:
    return reinterpret_cast<Addr>(&HostPrepareForReset);
  }
  throw std::logic_error("unknown host function");
}

} // namespace

std::unique_ptr<Target> MakeNativeTarget() {
  return std::make_unique<NativeTarget>();
}

} // namespace vp

// The host backend's seam, served by the active native target. The parameters keep the names of
// the module's declarations (module/hw/host/HostPlatform.h).
using vp::gActive;

// NOLINTBEGIN(readability-identifier-naming)

extern "C" UINT32 HostPlatformPortRead(UINT16 Port, UINT8 Width) {
  return gActive->chipset().portRead(Port, Width);
}
extern "C" VOID HostPlatformPortWrite(UINT16 Port, UINT8 Width, UINT32 Value) {
  gActive->chipset().portWrite(Port, Width, Value);
  gActive->afterWrite();
}
extern "C" UINT32 HostPlatformMemRead(UINTN Address, UINT8 Width) {
  return gActive->chipset().memRead(static_cast<uint32_t>(Address), Width);
}
extern "C" VOID HostPlatformMemWrite(UINTN Address, UINT8 Width, UINT32 Value) {
  gActive->chipset().memWrite(static_cast<uint32_t>(Address), Width, Value);
  gActive->afterWrite();
}
extern "C" UINT32 HostPlatformReadFlags() {
  return gActive->interruptFlag() ? 0x202u : 0x002u;
}
extern "C" VOID HostPlatformSetInterruptFlag(BOOLEAN Enable) {
  gActive->chipset().cpuFlagInstruction(Enable != 0);
  gActive->setInterruptFlag(Enable != 0);
}
extern "C" UINT64 HostPlatformReadMm7() {
  return gActive->mm7();
}
extern "C" VOID HostPlatformWriteMm7(UINT64 Value) {
  gActive->setMm7(Value);
}
// NOLINTEND(readability-identifier-naming)
