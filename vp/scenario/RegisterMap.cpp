/*
 * Answers questions from one constant table of hardware registers: which register sits at an
 * address or has a name, what a value means in words, and how the whole map looks as Markdown. The
 * Find functions return pointers into that table, or null, and DecodeRegister turns such an entry
 * and a value into text by walking the entry's fields. Lookups, decoder and Markdown writer share
 * the same rows, so a changed row shows in all of them.
 */
#include "scenario/RegisterMap.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vp {
namespace {

using F = RegisterField;
using K = RegisterField::Kind;
using W = RegisterInfo::Where;

using M = RegisterInfo::Marker;
using namespace addrmap;
constexpr PciFunction kNone{0, 0, 0};

// Takes the array by reference so that its length is deduced at compile time; a plain pointer does
// not compile.
template <size_t N> constexpr size_t Count(const F (&)[N]) {
  return N;
}

// Indexed by the 3-bit action field, so it needs all 8 entries. DecodeRegister does not print
// entry 0, since that field hides zero.
const char *const kActions[] = {"none", "warm reset", "cold reset",   "none",
                                "none", "none",       "global reset", "none"};
const char *const kStandAsideMode[] = {nullptr, nullptr, "stand aside"};

// The initialisers are positional: top bit, low bit, kind, name, name when clear, meanings and
// their count, whether zero is hidden, the text for the Markdown map, whether the value is shown
// in place, and a function that gives a meaning. DecodeRegister prints fields in the order of the
// array, not of the bits.
const F kEcamBase[] = {
    {31, 26, K::Number, "ECAM base", nullptr, nullptr, 0, false,
     "the ECAM window's base (bits 31:26); the module reads this register through 0xCF8/0xCFC",
     true},
};
const F kMemoryBaseLo[] = {
    {31, 20, K::Number, "base", nullptr, nullptr, 0, false,
     "bits 31:20 of the co-processor memory base; the memory-ready message carries bits 35:20",
     true},
};
// A base of 0x47F000000 gives 4 here and 0x7F000000 in the low half; the message then carries
// 0x47F0 MiB.
const F kMemoryBaseHi[] = {
    {3, 0, K::Number, "bits 35:32", nullptr, nullptr, 0, false,
     "bits 35:32 of the co-processor memory base, the top of the message's 16-bit MiB count"},
};
// For example 0x1C000000 has 1 in bits 31:28 and 6 in bits 27:25, and decodes to "answered, action
// 6: global reset"; the zero mode and the clear stand-aside bits print nothing.
const F kCpStatus[] = {
    {31, 28, K::NonZero, "answered", "not answered", nullptr, 0, false,
     "not 0: the co-processor answered the memory-ready message"},
    {27, 25, K::Number, "action", nullptr, kActions, 8, true,
     "the action that the answer asks for: 1 warm reset, 2 cold reset, 6 global reset, others "
     "none"},
    {19, 16, K::Number, "mode", nullptr, kStandAsideMode, 3, true,
     "2: the host stands aside (the services return at once)"},
    {15, 12, K::NonZero, "stand aside", nullptr, nullptr, 0, false, "not 0: the host stands aside"},
};
const F kReadiness[] = {
    {16, 16, K::Flag, "ready", "not ready", nullptr, 0, false, "1: the co-processor is ready"},
    {5, 0, K::Number, "value", nullptr, nullptr, 0, false,
     "the readiness value that WaitForCoprocessorReady returns"},
};
const F kBootStatus[] = {
    {8, 8, K::Flag, "valid", "not valid", nullptr, 0, false, "1: the boot status is valid"},
    {7, 7, K::Flag, "warm reset requested", nullptr, nullptr, 0, false,
     "1: the co-processor asks for a warm reset"},
    {4, 4, K::Flag, "report to caller", nullptr, nullptr, 0, false, "1: the caller's Flag is set"},
};
// MemoryStatus is split around the memory-ready bit, and its bit 4 has no field. MemoryStatus 0xE5
// with a base of 0x7F000000 makes 0x758007F0: 3 in bits 30:29, 5 in bits 27:24, bit 23 set, and
// 0x7F0 MiB.
const F kHostMessage[] = {
    {28, 28, K::Flag, "memory ready", nullptr, nullptr, 0, false, "1: a memory-ready message"},
    {30, 29, K::Number, "status 6:5", nullptr, nullptr, 0, true, "MemoryStatus bits 6:5"},
    {27, 24, K::Number, "status 3:0", nullptr, nullptr, 0, true, "MemoryStatus bits 3:0"},
    {23, 23, K::Flag, "status bit 7", nullptr, nullptr, 0, false, "MemoryStatus bit 7"},
    {15, 0, K::Number, "memory base MiB", nullptr, nullptr, 0, false,
     "the co-processor memory base in MiB (bits 35:20 of the base)"},
};
const F kDeviceId[] = {
    {15, 0, K::Number, "device", nullptr, nullptr, 0, false,
     "the LPC bridge's device ID, which selects the chipset family (banked GPIO, per-pin GPIO, "
     "other)",
     false, ChipsetFamilyName},
};
const F kGpioBase[] = {
    {31, 1, K::Number, "GPIO base", nullptr, nullptr, 0, false,
     "the GPIO I/O base: this register with bit 0 cleared", true},
};
const F kLpcA2[] = {
    {7, 7, K::Flag, "bit 7", nullptr, nullptr, 0, false,
     "cleared before the warm reset that a boot status asks for"},
};
const F kLpcAc[] = {
    {20, 20, K::Flag, "global reset", nullptr, nullptr, 0, false,
     "1 when 0xCF9 is written: the reset is global; set by the module for a global reset"},
    {18, 18, K::Flag, "bit 18", nullptr, nullptr, 0, false, "cleared before every reset"},
};
const F kDbCommand[] = {
    {31, 0, K::Number, "command", nullptr, nullptr, 0, false,
     "3: send the doorbell data; reads 0 once the co-processor has taken it"},
};
const F kDbStatus[] = {
    {0, 0, K::Flag, "present", "not present", nullptr, 0, false,
     "1: the doorbell is present (the exchange is made)"},
    {1, 1, K::Flag, "ready", "not ready", nullptr, 0, false, "1: the doorbell takes data"},
};
const F kConfigAddress[] = {
    {31, 31, K::Flag, "enabled", "disabled", nullptr, 0, false, "1: 0xCFC reaches the register"},
    {23, 16, K::Number, "bus", nullptr, nullptr, 0, false, "the bus"},
    {15, 11, K::Number, "device", nullptr, nullptr, 0, false, "the device"},
    {10, 8, K::Number, "function", nullptr, nullptr, 0, false, "the function"},
    {7, 2, K::Number, "dword", nullptr, nullptr, 0, false, "the register offset / 4"},
};
const F kResetControl[] = {
    {1, 1, K::Flag, "system reset", nullptr, nullptr, 0, false, "bit 1, set in every reset"},
    {2, 2, K::Flag, "reset", nullptr, nullptr, 0, false,
     "1: a reset request (the write takes effect)"},
    {3, 3, K::Flag, "full reset", nullptr, nullptr, 0, false,
     "1: cold (global when LPC_AC bit 20 is set); 0: warm"},
};
const F kPin30[] = {
    {30, 30, K::Flag, "pin 30", nullptr, nullptr, 0, false, "GPIO pin 30's bit"},
};
const F kPadConfig[] = {
    {0, 0, K::Flag, "GPIO mode", nullptr, nullptr, 0, false, "set for a global reset"},
    {2, 2, K::Flag, "input", "output", nullptr, 0, false, "cleared for a global reset: output"},
    {31, 31, K::Flag, "level high", "level low", nullptr, 0, false,
     "cleared for a global reset: driven low"},
};

// The predicates from here on say whether a polled value ends the wait; a register row that
// carries one is marked as polled in the Markdown map.
bool ReadinessDone(uint32_t v) {
  return (v & (1u << 16)) != 0;
}
bool BootStatusDone(uint32_t v) {
  return (v & (1u << 8)) != 0;
}
bool AnswerDone(uint32_t v) {
  return v > 0x0FFFFFFFu;
}
bool DoorbellReadyDone(uint32_t v) {
  return (v & 2u) != 0;
}
// Here zero ends the wait, unlike in the other predicates, which look for set bits.
bool CommandDone(uint32_t v) {
  return v == 0;
}

// Expands to two initialisers, the array and its length, so the two cannot drift apart; rows
// without fields write nullptr and 0 instead.
#define FIELDS(a) a, Count(a)

// Each row gives place, PCI function (kNone outside configuration space), offset, width, name,
// description, fields, wait predicate and marker. Place, function and offset together must stay
// unique, because Find returns the first match. In a name with a space, the part before it is a
// short form that FindRegisterByName accepts, so it must be unique too.
const RegisterInfo kRegisters[] = {
    {W::Config, kHostBridge, kHbEcamBase, 32, "HB_ECAM_BASE", "ECAM base of the host bridge",
     FIELDS(kEcamBase)},
    {W::Config, kHostBridge, kHbCpMemoryBase, 32, "CP_MEMORY_BASE_LO",
     "co-processor memory base, bits 31:0", FIELDS(kMemoryBaseLo)},
    {W::Config, kHostBridge, kHbCpMemoryBase + 4, 32, "CP_MEMORY_BASE_HI",
     "co-processor memory base, bits 63:32", FIELDS(kMemoryBaseHi)},
    {W::Config, kCoprocessor, 0x40, 32, "CP_STATUS", "the co-processor's status and answer",
     FIELDS(kCpStatus), AnswerDone},
    {W::Config, kCoprocessor, 0x44, 32, "CP_READINESS", "the co-processor's readiness",
     FIELDS(kReadiness), ReadinessDone},
    {W::Config, kCoprocessor, 0x48, 32, "CP_BOOT_STATUS", "the co-processor's boot status",
     FIELDS(kBootStatus), BootStatusDone},
    {W::Config, kCoprocessor, 0x4C, 32, "CP_HOST_MESSAGE", "the host's message to the co-processor",
     FIELDS(kHostMessage), nullptr, M::Message},
    {W::Config, kLpcBridge, kLpcDeviceId, 16, "LPC_DEVICE_ID", "the LPC bridge's device ID",
     FIELDS(kDeviceId)},
    {W::Config, kLpcBridge, kLpcGpioBase, 32, "LPC_GPIO_BASE", "GPIO I/O base", FIELDS(kGpioBase)},
    {W::Config, kLpcBridge, 0xA2, 16, "LPC_A2", "LPC bridge register 0xA2", FIELDS(kLpcA2)},
    {W::Config, kLpcBridge, kLpcResetControl, 32, "LPC_AC",
     "LPC bridge register 0xAC, reset control bits", FIELDS(kLpcAc)},
    {W::Doorbell, kNone, kDbCommandOffset, 32, "DB_COMMAND", "doorbell command", FIELDS(kDbCommand),
     CommandDone, M::Doorbell},
    {W::Doorbell, kNone, 0x40, 32, "DB_CONTROL", "doorbell control (written 0 in mode 0x20)",
     nullptr, 0, nullptr, M::Doorbell},
    {W::Doorbell, kNone, kDbStatusOffset, 32, "DB_STATUS", "doorbell status", FIELDS(kDbStatus),
     DoorbellReadyDone, M::Doorbell},
    {W::Doorbell, kNone, 0x80, 32, "DB_DATA_LO", "doorbell data, bits 31:0", nullptr, 0, nullptr,
     M::Doorbell},
    {W::Doorbell, kNone, 0x84, 32, "DB_DATA_HI", "doorbell data, bits 63:32", nullptr, 0, nullptr,
     M::Doorbell},
    {W::Port, kNone, kConfigAddressPort, 32, "PCI_CONFIG_ADDRESS", "configuration address",
     FIELDS(kConfigAddress)},
    {W::Port, kNone, kConfigDataPort, 32, "PCI_CONFIG_DATA",
     "configuration data (the register 0xCF8 selects)", nullptr, 0},
    {W::Port, kNone, kResetControlPort, 8, "RESET_CONTROL", "reset control", FIELDS(kResetControl),
     nullptr, M::Reset},
    {W::Gpio, kNone, 0x00, 32, "GPIO+0x00 pin 30 use-select (banked)",
     "banked family: a bit per pin, 1 = GPIO", FIELDS(kPin30)},
    {W::Gpio, kNone, 0x04, 32, "GPIO+0x04 pin 30 direction (banked)",
     "banked family: a bit per pin, 0 = output", FIELDS(kPin30)},
    {W::Gpio, kNone, 0x0C, 32, "GPIO+0x0C pin 30 level (banked)",
     "banked family: a bit per pin, the output level", FIELDS(kPin30)},
    {W::Gpio, kNone, 0x1F0, 32, "GPIO+0x1F0 pin 30 pad config (per-pin)",
     "per-pin family: pin 30's own register", FIELDS(kPadConfig)},
    {W::Gpio, kNone, 0x60, 32, "GPIO+0x60 global reset enable",
     "every family: bit 30 set before a global reset", FIELDS(kPin30)},
};

#undef FIELDS

// Matches only the exact start of a register: offset 0x45 does not find CP_READINESS at 0x44. The
// PCI function counts only for configuration registers, as rows of the other places hold kNone.
const RegisterInfo *Find(W where, const PciFunction &f, uint32_t offset) {
  for (const RegisterInfo &r : kRegisters) {
    if (r.where == where && r.offset == offset && (where != W::Config || r.pci == f)) {
      return &r;
    }
  }
  return nullptr;
}

uint32_t Bits(uint32_t v, unsigned hi, unsigned lo) {
  const unsigned n = hi - lo + 1;
  // Shifting a 32-bit value by 32 is undefined, so a full-width field such as DB_COMMAND's gets
  // its mask directly.
  const uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
  return (v >> lo) & mask;
}

std::string BitsText(const RegisterField &f) {
  return f.hi == f.lo ? std::to_string(f.hi) : std::to_string(f.hi) + ":" + std::to_string(f.lo);
}

} // namespace

const RegisterInfo *Registers(size_t &count) {
  count = sizeof kRegisters / sizeof kRegisters[0];
  return kRegisters;
}

const RegisterInfo *FindConfigRegister(const PciFunction &f, uint32_t offset) {
  return Find(W::Config, f, offset);
}
const RegisterInfo *FindDoorbellRegister(uint32_t offset) {
  return Find(W::Doorbell, kNone, offset);
}
const RegisterInfo *FindPortRegister(uint16_t port) {
  return Find(W::Port, kNone, port);
}
const RegisterInfo *FindGpioRegister(uint32_t offsetFromBase) {
  return Find(W::Gpio, kNone, offsetFromBase);
}

namespace addrmap {
// Splits a configuration address: 0x8000F8AC gives bus 0, device 31, function 0, offset 0xAC, and
// true for the enable bit. The cast to 8 bits drops what lies above the bus number. The outputs
// are filled even when the result is false.
bool DecodeConfigAddress(uint32_t value, PciFunction &f, uint32_t &offset) {
  f = PciFunction{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>((value >> 11) & 31),
                  static_cast<uint8_t>((value >> 8) & 7)};
  offset = value & 0xFC;
  return (value & 0x80000000u) != 0;
}
} // namespace addrmap

const char *ChipsetFamilyName(uint32_t id) {
  // The banked family: 0x8C41 + i (i = 0..27) where bit i of 0x08AAEF2B is set, and 0x8CC1 to
  // 0x8CC6; the per-pin family: 0x9CC1 to 0x9CCB and 0x9C40 to 0x9C47.
  const auto in = [id](uint32_t first, uint32_t count) { return id - first < count; };
  // The subtraction is unsigned, so an id below the range wraps to a huge number and fails the
  // test; the range test also keeps the shift below 28. 0x8C44 tests bit 3, which is set, and is
  // banked; 0x8C43 tests bit 2, which is clear, and ends as other.
  if ((in(0x8C41, 28) && ((0x08AAEF2Bu >> (id - 0x8C41)) & 1) != 0) || in(0x8CC1, 6)) {
    return "banked GPIO family";
  }
  if (in(0x9CC1, 11) || in(0x9C40, 8)) {
    return "per-pin GPIO family";
  }
  return "other family";
}

const char *MarkerName(RegisterInfo::Marker m) {
  switch (m) {
  case M::Doorbell:
    return "doorbell";
  case M::Message:
    return "message";
  case M::Reset:
    return "reset";
  case M::None:
    break;
  }
  return "none";
}

const RegisterInfo *FindRegisterByName(const std::string &name) {
  // The size test comes first because std::equal with three iterators reads as many characters of
  // the second string as the first has. The casts matter, since std::tolower is undefined for most
  // negative char values.
  const auto same = [](const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const RegisterInfo &r : kRegisters) {
    const std::string full = r.name;
    // Either the full name or its part before the first space will do, so gpio+0x60 finds the
    // global reset enable. For a name without a space find returns npos, and substr then gives the
    // whole name.
    if (same(full, name) || same(full.substr(0, full.find(' ')), name)) {
      return &r;
    }
  }
  return nullptr;
}

bool IsRegisterName(const std::string &name) {
  return FindRegisterByName(name) != nullptr;
}

// The result is empty for a register without fields, and also when no field has anything to show.
std::string DecodeRegister(const RegisterInfo &reg, uint32_t value) {
  std::string out;
  auto add = [&out](const std::string &s) { out += (out.empty() ? "" : ", ") + s; };
  for (size_t i = 0; i < reg.fieldCount; ++i) {
    const RegisterField &f = reg.fields[i];
    const uint32_t v = Bits(value, f.hi, f.lo);
    switch (f.kind) {
    case K::Flag:
    case K::NonZero:
      // A zero field is silent unless it has a name for the clear state: DB_STATUS 1 gives
      // "present, not ready".
      if (v != 0) {
        add(f.name);
      } else if (f.clearName != nullptr) {
        add(f.clearName);
      }
      break;
    case K::Number: {
      if (f.hideZero && v == 0) {
        break;
      }
      // In place means with the low bits put back as zeros: a GPIO base register of 0x501 has
      // 0x280 in bits 31:1 and shows 0x500. Meanings are still looked up by the extracted value,
      // not the shown one.
      const uint32_t shown = f.inPlace ? v << f.lo : v;
      char b[16];
      std::snprintf(b, sizeof b, shown < 10 ? "%u" : "0x%X", shown);
      std::string s = std::string(f.name) + " " + b;
      if (f.meanings != nullptr && v < f.meaningCount && f.meanings[v] != nullptr) {
        s += std::string(": ") + f.meanings[v];
      } else if (f.meaningOf != nullptr) {
        s += std::string(": ") + f.meaningOf(v);
      }
      add(s);
      break;
    }
    }
  }
  return out;
}

// Writes one row for each register with the bits column empty, followed by a row for each of its
// fields with the first three columns empty.
std::string RegisterMapMarkdown() {
  std::string md = "| where | width | name | bits | meaning |\n|---|---|---|---|---|\n";
  char where[64];
  for (const RegisterInfo &r : kRegisters) {
    switch (r.where) {
    case W::Config:
      std::snprintf(where, sizeof where, "%u:%u.%u + 0x%02X", r.pci.bus, r.pci.device,
                    r.pci.function, r.offset);
      break;
    case W::Doorbell:
      std::snprintf(where, sizeof where, "0x%08X", kDoorbellBase + r.offset);
      break;
    case W::Port:
      std::snprintf(where, sizeof where, "port 0x%X", r.offset);
      break;
    case W::Gpio:
      std::snprintf(where, sizeof where, "port GPIO base + 0x%X", r.offset);
      break;
    }
    md += std::string("| ") + where + " | " + std::to_string(r.width) + " | `" + r.name + "` | | " +
          r.about + (r.waitDone != nullptr ? " (polled by a wait)" : "") + " |\n";
    for (size_t i = 0; i < r.fieldCount; ++i) {
      const RegisterField &f = r.fields[i];
      md += "| | | | " + BitsText(f) + " | " + (f.doc != nullptr ? f.doc : f.name) + " |\n";
    }
  }
  return md;
}

} // namespace vp
