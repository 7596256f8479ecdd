// The registers that the module reaches, with their bit fields: the one table from which the
// chipset model names accesses, the text trace decodes values, `cpboot-vp check` knows the widths
// the module uses, and docs/scenario-format.md's register map is generated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario/Scenario.h"

namespace vp {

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
};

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
};

// The whole table, in the order of the register map.
const RegisterInfo *Registers(size_t &count);

// Lookups by place (any width), or nullptr.
const RegisterInfo *FindConfigRegister(const PciFunction &f, uint32_t offset);
const RegisterInfo *FindDoorbellRegister(uint32_t offset);
const RegisterInfo *FindPortRegister(uint16_t port);
const RegisterInfo *FindGpioRegister(uint32_t offsetFromBase);

// True for a register's name, or its first word ("GPIO+0x60" for "GPIO+0x60 global reset enable").
bool IsRegisterName(const std::string &name);

// The value's fields as the text trace shows them: "answered, action 6: global reset"; empty
// when the register has no fields.
std::string DecodeRegister(const RegisterInfo &reg, uint32_t value);

// The register map as Markdown (the section of docs/scenario-format.md).
std::string RegisterMapMarkdown();

} // namespace vp
