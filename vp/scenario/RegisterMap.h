// The platform's address map: its three PCI functions, the doorbell block, the ports, and every
// register that the module reaches with its bit fields. The one description from which the chipset
// model decodes and names accesses, the scenario parser checks places, the text trace decodes
// values, `cpboot-vp check` knows the widths the module uses, the emulated target leaves the
// doorbell block to the chipset, and docs/scenario-format.md's register map is generated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario/Scenario.h"

namespace vp {

// Where things are on the platform.
namespace addrmap {
constexpr PciFunction kHostBridge{0, 0, 0};
constexpr PciFunction kCoprocessor{0, 22, 0};
constexpr PciFunction kLpcBridge{0, 31, 0};
// The functions that the platform has; any other bus:device.function is unknown.
constexpr PciFunction kFunctions[] = {kHostBridge, kCoprocessor, kLpcBridge};

// The doorbell block: [kDoorbellBase, kDoorbellBase + kDoorbellSize) of memory.
constexpr uint32_t kDoorbellBase = 0xFED70000;
constexpr uint32_t kDoorbellSize = 0x1000;
// The span of configuration space that the ECAM window covers (256 buses).
constexpr uint64_t kEcamSpan = 256ull << 20;

constexpr uint16_t kConfigAddressPort = 0xCF8; // selects a configuration register
constexpr uint16_t kConfigDataPort = 0xCFC;    // reaches the register that 0xCF8 selects
constexpr uint16_t kResetControlPort = 0xCF9;

// Configuration registers that the chipset model itself sets up or consults.
constexpr uint32_t kHbEcamBase = 0x60;      // host bridge: the ECAM base
constexpr uint32_t kHbCpMemoryBase = 0x70;  // host bridge: the co-processor memory base, 64 bits
constexpr uint32_t kLpcDeviceId = 0x02;     // LPC bridge: the device ID
constexpr uint32_t kLpcGpioBase = 0x48;     // LPC bridge: the GPIO I/O base (bit 0 not part)
constexpr uint32_t kLpcResetControl = 0xAC; // LPC bridge: bit 20 makes a cold reset global
// Doorbell registers, as offsets from kDoorbellBase.
constexpr uint32_t kDbCommandOffset = 0x0C;
constexpr uint32_t kDbStatusOffset = 0x44;

// True when [addr, addr + bytes) lies inside the doorbell block.
constexpr bool InDoorbell(uint64_t addr, uint64_t bytes = 1) {
  return addr >= kDoorbellBase && addr + bytes <= uint64_t{kDoorbellBase} + kDoorbellSize;
}
// True when [addr, addr + bytes) lies partly inside the doorbell block and partly outside.
constexpr bool StraddlesDoorbell(uint64_t addr, uint64_t bytes) {
  const uint64_t end = uint64_t{kDoorbellBase} + kDoorbellSize;
  return addr < end && addr + bytes > kDoorbellBase && (addr < kDoorbellBase || addr + bytes > end);
}
// The function and register offset that a value of the configuration address port selects
// (the offset's low two bits are not part of it); false when its enable bit (31) is clear.
bool DecodeConfigAddress(uint32_t value, PciFunction &f, uint32_t &offset);
} // namespace addrmap

// A bit field of a register.
struct RegisterField {
  enum class Kind : uint8_t {
    Flag,    // one bit: `name` when set, `clearName` (if any) when clear
    NonZero, // `name` when any bit is set, `clearName` (if any) when all are clear
    Number,  // "name N", then ": meaning" when `meanings` names the value; nothing when
             // `hideZero` and the value is 0
  };
  uint8_t hi;
  uint8_t lo;
  Kind kind;
  const char *name;
  const char *clearName = nullptr;
  const char *const *meanings = nullptr; // indexed by value, `meaningCount` entries
  size_t meaningCount = 0;
  bool hideZero = false;
  const char *doc = nullptr; // what the field means, for the register map
  bool inPlace = false;      // Number: shown as its bits in place (an address), not shifted down
  // Number: names the value when `meanings` does not ("per-pin GPIO family"), or nullptr.
  const char *(*meaningOf)(uint32_t value) = nullptr;
};

// The chipset family that the module takes an LPC bridge device ID for, by the module's rule
// (module/hw/ChipsetFamily.cpp): "banked GPIO family", "per-pin GPIO family" or "other family".
const char *ChipsetFamilyName(uint32_t deviceId);

struct RegisterInfo {
  enum class Where : uint8_t {
    Config,   // a configuration register of `pci` at `offset`
    Doorbell, // the doorbell block, `offset` from 0xFED70000
    Port,     // the I/O port `offset`
    Gpio,     // the I/O port `offset` above the GPIO base that LPC_GPIO_BASE holds
  };
  Where where;
  PciFunction pci;
  uint32_t offset;
  uint8_t width;     // the width of the module's accesses
  const char *name;  // as traces name it (the `reg` field)
  const char *about; // one line on what the register is
  const RegisterField *fields;
  size_t fieldCount;
  // For a register that a wait polls: true when the value ends the wait before its limit.
  bool (*waitDone)(uint32_t value) = nullptr;
  // What a write of the module to this register stands for, for views that set markers on a
  // run (the timeline): ringing the doorbell, a message to the co-processor, a reset request.
  enum class Marker : uint8_t { None, Doorbell, Message, Reset };
  Marker marker = Marker::None;
};

// "doorbell", "message", "reset" or "none".
const char *MarkerName(RegisterInfo::Marker m);

// The whole table, in the order of the register map.
const RegisterInfo *Registers(size_t &count);

// Lookups by place (any width), or nullptr.
const RegisterInfo *FindConfigRegister(const PciFunction &f, uint32_t offset);
const RegisterInfo *FindDoorbellRegister(uint32_t offset);
const RegisterInfo *FindPortRegister(uint16_t port);
const RegisterInfo *FindGpioRegister(uint32_t offsetFromBase);

// The register of that name, or of that first word ("GPIO+0x60" for "GPIO+0x60 global reset
// enable"), the case of letters ignored; nullptr when there is none.
const RegisterInfo *FindRegisterByName(const std::string &name);
// True when FindRegisterByName finds `name`.
bool IsRegisterName(const std::string &name);

// The value's fields as the text trace shows them: "answered, action 6: global reset"; empty
// when the register has no fields.
std::string DecodeRegister(const RegisterInfo &reg, uint32_t value);

// The register map as Markdown (the section of docs/scenario-format.md).
std::string RegisterMapMarkdown();

} // namespace vp
