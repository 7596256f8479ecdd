/*
 * Answers the module's port and memory accesses from state that the constructor seeds out of the
 * scenario, and reports each one to the trace. A read works out its value first and is traced
 * afterwards; a write is traced before it takes effect, so a reset event follows the write that
 * caused it. Port 0xCFC and the ECAM window both end in configRead and configWrite, so they share
 * one set of register bytes and one script position. Tracing also charges the budget, which can
 * throw RunError in the middle of an access.
 */
#include "platform/Chipset.h"

#include "common/Errors.h"
#include "platform/Clock.h"
#include "scenario/RegisterMap.h"
#include "support/Hex.h"

namespace vp {
namespace {

using namespace addrmap;

enum Space { kPci = 0, kMem = 1, kIo = 2 };

// Shifting a 32-bit value by 32 is undefined, so full width is a case of its own; width 8 gives
// 0xFF.
uint32_t AllOnes(unsigned width) {
  return width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

// Packs the address as ECAM does: bus 0, device 31, function 0, offset 0xAC becomes 0xF80AC. An
// offset of 4096 or more would run into the function bits.
uint64_t PciKey(const PciFunction &f, uint32_t offset) {
  return static_cast<uint64_t>(f.bus) << 20 | static_cast<uint64_t>(f.device) << 15 |
         static_cast<uint64_t>(f.function) << 12 | offset;
}

} // namespace

Chipset::Chipset(const Scenario &scenario, TraceSink &trace, const Clock &clock)
    : trace_(trace), clock_(clock), resetTakesEffect_(scenario.platform.resetTakesEffect) {
  const PlatformConfig &p = scenario.platform;
  for (size_t i = 0; i < functions_.size(); ++i) {
    const PciFunction &f = kFunctions[i];
    bool absent = false;
    for (const PciFunction &a : p.absent) {
      absent = absent || a == f;
    }
    functions_[i].id = f;
    functions_[i].present = !absent;
  }
  // Presence must be settled before this, because function() returns nullptr for an absent
  // function, which then gets no seed.
  if (Function *hb = function(kHostBridge)) {
    for (int i = 0; i < 4; ++i) {
      hb->space[kHbEcamBase + i] = static_cast<uint8_t>(p.hbEcamBase >> (8 * i));
    }
    for (int i = 0; i < 8; ++i) {
      hb->space[kHbCpMemoryBase + i] = static_cast<uint8_t>(p.cpMemoryBase >> (8 * i));
    }
  }
  if (Function *lpc = function(kLpcBridge)) {
    lpc->space[kLpcDeviceId] = static_cast<uint8_t>(p.lpcDeviceId);
    lpc->space[kLpcDeviceId + 1] = static_cast<uint8_t>(p.lpcDeviceId >> 8);
  }

  // The scenario's registers come after the platform defaults, so they replace any config bytes
  // that both set.
  for (const RegisterScript &r : scenario.regs) {
    Key key;
    switch (r.space) {
    case RegisterScript::Space::Pci:
      key = Key{kPci, PciKey(r.pci, r.offset), r.width};
      if (Function *f = function(r.pci)) {
        for (unsigned i = 0; i < r.width / 8 && r.offset + i < f->space.size(); ++i) {
          f->space[r.offset + i] = static_cast<uint8_t>(r.value >> (8 * i));
        }
      }
      break;
    case RegisterScript::Space::Mem:
      key = Key{kMem, r.address, r.width};
      if (InDoorbell(r.address, r.width / 8)) {
        for (unsigned i = 0; i < r.width / 8; ++i) {
          doorbell_[r.address - kDoorbellBase + i] = static_cast<uint8_t>(r.value >> (8 * i));
        }
      } else {
        mmio_[{r.address, r.width}] = r.value;
      }
      break;
    case RegisterScript::Space::Io:
      key = Key{kIo, r.address, r.width};
      ports_[{static_cast<uint16_t>(r.address), r.width}] = r.value;
      break;
    }
    // scriptedReadAt falls back on reads.back(), so a script without reads must not get in here.
    if (!r.reads.empty()) {
      scripts_[key] = Script{r.reads, 0};
    }
  }

  // The base is cut down to a 64 MiB boundary, and zero means no window. The size is clipped at 4
  // GiB: a base of 0xFC000000 leaves at most 0x4000000 bytes. The window stays put even if the
  // module rewrites the host bridge register, and memRegister's cache relies on that.
  ecamBase_ = p.hbEcamBase & 0xFC000000u;
  ecamSize_ = ecamBase_ == 0 ? 0 : std::min<uint64_t>(kEcamSpan, (1ull << 32) - ecamBase_);
}

Chipset::Function *Chipset::function(const PciFunction &f) {
  for (Function &fn : functions_) {
    if (fn.id == f) {
      return fn.present ? &fn : nullptr;
    }
  }
  return nullptr;
}

// With entries A (count 2) and B (count 1), consuming reads give A, A, B and then B for good. A
// count of 0 never equals `used`, which is raised first, so such an entry keeps answering.
std::optional<uint32_t> Chipset::scriptedReadAt(const Key &key, bool consume) {
  auto it = scripts_.find(key);
  if (it == scripts_.end()) {
    return std::nullopt;
  }
  Script &s = it->second;
  if (s.entry >= s.reads.size()) {
    return s.reads.back().value;
  }
  const ScriptEntry &e = s.reads[s.entry];
  if (consume && ++s.used == e.count) {
    ++s.entry;
    s.used = 0;
  }
  return e.value;
}

uint32_t Chipset::configRead(const PciFunction &f, uint32_t offset, unsigned width, bool consume) {
  Function *fn = function(f);
  if (fn == nullptr) {
    return AllOnes(width);
  }
  // A script wins over the stored bytes, even after a write to them, but only for a read of its
  // own width.
  if (auto v = scriptedRead(Key{kPci, PciKey(f, offset), width}, consume)) {
    return *v;
  }
  if (width == 32 && offset <= 4096 - 4) { // the common case, one load
    const uint8_t *b = &fn->space[offset];
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
  }
  uint32_t value = 0;
  // Bytes past the end of the 4 KiB space are left at zero.
  for (unsigned i = 0; i < width / 8 && offset + i < 4096; ++i) {
    value |= static_cast<uint32_t>(fn->space[offset + i]) << (8 * i);
  }
  return value;
}

void Chipset::configWrite(const PciFunction &f, uint32_t offset, unsigned width, uint32_t value) {
  Function *fn = function(f);
  if (fn == nullptr) {
    return;
  }
  for (unsigned i = 0; i < width / 8 && offset + i < 4096; ++i) {
    fn->space[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

bool Chipset::decodeEcam(uint32_t addr, PciFunction &f, uint32_t &offset) const {
  if (ecamSize_ == 0 || addr < ecamBase_ || addr - ecamBase_ >= ecamSize_) {
    return false;
  }
  uint32_t rel = addr - ecamBase_;
  f = PciFunction{static_cast<uint8_t>(rel >> 20), static_cast<uint8_t>((rel >> 15) & 31),
                  static_cast<uint8_t>((rel >> 12) & 7)};
  offset = rel & 0xFFF;
  return true;
}

// Only a 32-bit write to the address port selects a register, since ports_ is keyed by width too.
// Before the first one the lookup creates a zero entry.
bool Chipset::selectedConfigRegister(PciFunction &f, uint32_t &offset) {
  return DecodeConfigAddress(ports_[{kConfigAddressPort, 32}], f, offset);
}

// Reads without consuming, so that tracing and the reset check don't use up a scripted value meant
// for the module.
uint32_t Chipset::peekLpc(uint32_t offset) {
  return configRead(kLpcBridge, offset, 32, false);
}

uint32_t Chipset::portRead(uint16_t port, unsigned width) {
  uint32_t value;
  // Narrower accesses to the data port don't reach config space; they count as plain ports, which
  // read zero until written.
  if (port == kConfigDataPort && width == 32) {
    PciFunction f;
    uint32_t offset;
    value = selectedConfigRegister(f, offset) ? configRead(f, offset, 32, true) : AllOnes(32);
  } else if (auto v = scriptedRead(Key{kIo, port, width}, true)) {
    value = *v;
  } else {
    value = ports_[{port, width}];
  }
  traceIo(false, port, width, value);
  return value;
}

void Chipset::portWrite(uint16_t port, unsigned width, uint32_t value) {
  traceIo(true, port, width, value);
  if (port == kConfigDataPort && width == 32) {
    PciFunction f;
    uint32_t offset;
    if (selectedConfigRegister(f, offset)) {
      configWrite(f, offset, 32, value);
    }
    return;
  }
  ports_[{port, width}] = value;
  if (port == kResetControlPort && width == 8) {
    checkReset(static_cast<uint8_t>(value));
  }
}

// Bit 2 triggers the reset and bit 3 selects a full one: 0x06 is warm, 0x0E is cold, or global
// when bit 20 of the LPC register is set. Only the first reset is recorded.
void Chipset::checkReset(uint8_t value) {
  if ((value & 0x04) == 0 || !resetTakesEffect_ || resetKind_) {
    return;
  }
  ResetKind kind = ResetKind::Warm;
  if ((value & 0x08) != 0) {
    kind = (peekLpc(kLpcResetControl) & (1u << 20)) != 0 ? ResetKind::Global : ResetKind::Cold;
  }
  resetKind_ = kind;
  TraceRecord r;
  r.kind = EventKind::PlatformReset;
  r.tUs = clock_.now();
  r.resetKind = kind;
  trace_.onEvent(r);
}

// The order decides who answers: doorbell, ECAM, memory script, declared register, then all ones.
// Inside the ECAM window only scripts keyed as PCI apply, because configRead does the lookup.
uint32_t Chipset::memRead(uint32_t addr, unsigned width) {
  uint32_t value = AllOnes(width);
  PciFunction f;
  uint32_t offset;
  if (InDoorbell(addr)) {
    if (auto v = scriptedRead(Key{kMem, addr, width}, true)) {
      value = *v;
    } else {
      value = 0;
      for (unsigned i = 0; i < width / 8 && addr - kDoorbellBase + i < kDoorbellSize; ++i) {
        value |= static_cast<uint32_t>(doorbell_[addr - kDoorbellBase + i]) << (8 * i);
      }
    }
  } else if (decodeEcam(addr, f, offset)) {
    value = configRead(f, offset, width, true);
  } else if (auto v = scriptedRead(Key{kMem, addr, width}, true)) {
    value = *v;
  } else if (auto it = mmio_.find({addr, width}); it != mmio_.end() && it->second) {
    value = *it->second;
  }
  traceMem(false, addr, width, value);
  return value;
}

void Chipset::memWrite(uint32_t addr, unsigned width, uint32_t value) {
  traceMem(true, addr, width, value);
  PciFunction f;
  uint32_t offset;
  if (InDoorbell(addr)) {
    for (unsigned i = 0; i < width / 8 && addr - kDoorbellBase + i < kDoorbellSize; ++i) {
      doorbell_[addr - kDoorbellBase + i] = static_cast<uint8_t>(value >> (8 * i));
    }
  } else if (decodeEcam(addr, f, offset)) {
    // A write outside the doorbell and the window lands only where the scenario declared a
    // register of this address and width; otherwise it is traced and dropped.
    configWrite(f, offset, width, value);
  } else if (auto it = mmio_.find({addr, width}); it != mmio_.end()) {
    it->second = value;
  }
}

void Chipset::cpuFlagInstruction(bool sti, const char *insn) {
  // Width 0 tells overBudget to leave the address out of its message.
  spend(insn != nullptr ? insn : sti ? "sti" : "cli", "", 0, 0);
  TraceRecord r;
  r.kind = EventKind::Cpu;
  r.tUs = clock_.now();
  r.sti = sti;
  r.insn = insn;
  trace_.onEvent(r);
}

void Chipset::beginCall(const std::string &fn) {
  callName_ = fn;
  budget_.beginCall();
}

void Chipset::overBudget(const char *what, const char *op, unsigned width, uint32_t at) {
  std::string event = what;
  if (width != 0) {
    event += std::string(" ") + op + std::to_string(width) + " " + support::Hex(at);
  }
  throw RunError(callName_ + ": " + budget_.passed("bus accesses and interrupt-flag instructions") +
                 " (the last: " + event + ")");
}

const RegisterInfo *Chipset::portRegister(uint16_t port) {
  if (const RegisterInfo *r = FindPortRegister(port)) {
    return r;
  }
  // Bit 0 is not part of the GPIO base. A port below the base wraps to a large 16-bit offset: with
  // base 0x500, port 0x503 gives 3 and port 0x4FF gives 0xFFFF.
  const uint32_t gpioBase = peekLpc(kLpcGpioBase) & 0xFFFFFFFEu;
  if (gpioBase == 0) {
    return nullptr;
  }
  return FindGpioRegister(static_cast<uint16_t>(port - gpioBase));
}

TraceRecord &Chipset::accessRecord(EventKind kind, bool write, uint32_t addr, unsigned width,
                                   uint32_t value) {
  TraceRecord &r = access_;
  r.kind = kind;
  r.tUs = clock_.now();
  r.write = write;
  r.width = static_cast<uint8_t>(width);
  r.addr = addr;
  r.value = value;
  r.reg = nullptr;
  r.selected = nullptr;
  r.config = false;
  r.pci = PciFunction{};
  r.offset = 0;
  return r;
}

void Chipset::traceIo(bool write, uint16_t port, unsigned width, uint32_t value) {
  // Charged first, so the access that passes the budget throws before it reaches the trace.
  spend("port", write ? "w" : "r", width, port);
  TraceRecord &r = accessRecord(EventKind::Io, write, port, width, value);
  r.reg = portRegister(port);
  PciFunction f;
  uint32_t offset;
  if (port == kConfigDataPort && width == 32 && selectedConfigRegister(f, offset)) {
    r.selected = FindConfigRegister(f, offset);
  }
  trace_.onEvent(r);
}

// The answer depends on the address alone, so it can be kept. nullptr is a valid answer and 0 a
// valid address, hence the separate flag.
const RegisterInfo *Chipset::memRegister(uint32_t addr) {
  if (memRegisterKnown_ && addr == memRegisterAddr_) {
    return memRegister_;
  }
  PciFunction f;
  uint32_t offset;
  const RegisterInfo *reg = nullptr;
  if (InDoorbell(addr)) {
    reg = FindDoorbellRegister(addr - kDoorbellBase);
  } else if (decodeEcam(addr, f, offset)) {
    reg = FindConfigRegister(f, offset);
  }
  memRegisterKnown_ = true;
  memRegisterAddr_ = addr;
  memRegister_ = reg;
  return reg;
}

void Chipset::traceMem(bool write, uint32_t addr, unsigned width, uint32_t value) {
  spend("memory", write ? "w" : "r", width, addr);
  TraceRecord &r = accessRecord(EventKind::Mem, write, addr, width, value);
  r.reg = memRegister(addr);
  PciFunction f;
  uint32_t offset;
  if (!InDoorbell(addr) && decodeEcam(addr, f, offset)) {
    r.config = true;
    r.pci = f;
    r.offset = static_cast<uint16_t>(offset);
  }
  trace_.onEvent(r);
}

} // namespace vp
