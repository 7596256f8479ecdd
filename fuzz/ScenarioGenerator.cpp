#include "ScenarioGenerator.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>

#include "support/Hex.h"

namespace cpboot_fuzz {
namespace {

using support::Hex;

constexpr unsigned kWidths[] = {8, 16, 32};

// A register the module reaches, or one next to it; `quick` (when not 0) is a value that ends the
// module's wait on it at once.
struct Register {
  const char *space; // "pci", "mem" or "io"
  const char *pci;   // space "pci": the function
  uint32_t where;    // offset, address or port
  unsigned width;
  uint32_t quick;
};

constexpr Register kRegisters[] = {
    {"pci", "0:0.0", 0x60, 32, 0},        {"pci", "0:0.0", 0x70, 32, 0},
    {"pci", "0:0.0", 0x74, 32, 0},        {"pci", "0:22.0", 0x40, 32, 0x10000000},
    {"pci", "0:22.0", 0x44, 32, 0x10005}, {"pci", "0:22.0", 0x48, 32, 0x100},
    {"pci", "0:22.0", 0x4C, 32, 0},       {"pci", "0:22.0", 0x00, 32, 0},
    {"pci", "0:31.0", 0x02, 16, 0},       {"pci", "0:31.0", 0x48, 32, 0},
    {"pci", "0:31.0", 0xA2, 16, 0},       {"pci", "0:31.0", 0xAC, 32, 0},
    {"mem", nullptr, 0xFED7000C, 32, 0},  {"mem", nullptr, 0xFED70040, 32, 0},
    {"mem", nullptr, 0xFED70044, 32, 3},  {"mem", nullptr, 0xFED70080, 32, 0},
    {"mem", nullptr, 0xFED70084, 32, 0},  {"io", nullptr, 0xCF9, 8, 0},
    {"io", nullptr, 0x500, 32, 0},        {"io", nullptr, 0x504, 32, 0},
    {"io", nullptr, 0x50C, 32, 0},        {"io", nullptr, 0x560, 32, 0},
    {"io", nullptr, 0x6F0, 32, 0},        {"io", nullptr, 0x800, 32, 0},
};

// Values that turn the module's decisions: the bits it tests, all ones, none.
constexpr uint32_t kValues[] = {
    0,          0xFFFFFFFF, 0x00010000, 0x0001003F, 0x00000100, 0x00000180, 0x00000110,
    0x00000080, 0x00000010, 0x00020000, 0x00020004, 0x10020000, 0x0000F000, 0x10000000,
    0xF0000000, 0x0FFFFFFF, 0x00000001, 0x00000002, 0x00000003, 0x00000501, 0x00000500,
    0x40000000, 0x00100000, 0x00040000, 0xE0000000, 0xF8000000,
};

constexpr uint16_t kDeviceIds[] = {0xFFFF, 0x8C41, 0x8C44, 0x8C4F, 0x8C5C, 0x8CC1, 0x8CC6,
                                   0x9C40, 0x9C47, 0x9CC1, 0x9CCB, 0x0000, 0x1234};

constexpr uint32_t kEcamBases[] = {0xE0000000, 0xF8000000, 0xF0000000, 0xFC000000,
                                   0x00000000, 0x04000000, 0xE3FFFFFF, 0x80000000};

constexpr const char *kStatuses[] = {
    "EFI_SUCCESS",           "EFI_SUCCESS",           "EFI_SUCCESS",
    "EFI_NOT_FOUND",         "EFI_OUT_OF_RESOURCES",  "EFI_INVALID_PARAMETER",
    "EFI_STATUS_0x80000000", "EFI_STATUS_0x00000001", "EFI_STATUS_0x7FFFFFFF"};

constexpr const char *kFunctions[] = {"WaitForCoprocessorReady", "CheckCoprocessorBootStatus",
                                      "NotifyMemoryReady", "PerformCoprocessorAction"};
constexpr const char *kServices[] = {"entry", "entry", "other", "null"};
constexpr uint8_t kActions[] = {0, 1, 2, 6, 3, 7, 9, 10, 14, 0xFF};
constexpr uint32_t kDoorbellModes[] = {0, 0x20, 0x21, 0xFFFFFFFF};
constexpr const char *kAbsent[] = {"0:0.0", "0:22.0", "0:31.0"};

template <typename T, size_t N> const T &Pick(FuzzedDataProvider &in, const T (&table)[N]) {
  return table[in.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

uint32_t Value(uint32_t v, unsigned width) {
  return width >= 32 ? v : v & ((1u << width) - 1);
}

uint32_t Value(FuzzedDataProvider &in, unsigned width) {
  return Value(in.ConsumeBool() ? Pick(in, kValues) : in.ConsumeIntegral<uint32_t>(), width);
}

// Mostly small counts: a poll's limit is a few thousand reads, and runs stay short.
uint64_t Count(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
  case 0:
    return in.ConsumeIntegralInRange<uint64_t>(300, 6000);
  case 1:
    return in.ConsumeIntegralInRange<uint64_t>(20, 120);
  default:
    return in.ConsumeIntegralInRange<uint64_t>(1, 8);
  }
}

void Platform(FuzzedDataProvider &in, std::ostream &out) {
  out << "[platform]\n";
  out << "hb_ecam_base = "
      << Hex(in.ConsumeIntegralInRange<int>(0, 5) != 0 ? Pick(in, kEcamBases)
                                                       : in.ConsumeIntegral<uint32_t>())
      << "\n";
  out << "cp_memory_base = " << Hex(in.ConsumeIntegral<uint64_t>() >> 1) << "\n";
  out << "lpc_device_id = "
      << Hex(in.ConsumeBool() ? Pick(in, kDeviceIds) : in.ConsumeIntegral<uint16_t>()) << "\n";
  out << "absent = [";
  const uint8_t absent =
      in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegral<uint8_t>() : 0;
  const char *sep = "";
  for (size_t i = 0; i < 3; ++i) {
    if ((absent >> i) & 1) {
      out << sep << '"' << kAbsent[i] << '"';
      sep = ", ";
    }
  }
  out << "]\n";
  out << "reset_takes_effect = " << (in.ConsumeIntegralInRange<int>(0, 3) != 0) << "\n";
  out << "interrupts_enabled = " << in.ConsumeBool() << "\n";
  out << "data_writable = " << (in.ConsumeIntegralInRange<int>(0, 7) != 0) << "\n";
}

void PeiAndPpis(FuzzedDataProvider &in, std::ostream &out) {
  out << "[pei]\n";
  out << "install_ppi_status = \"" << Pick(in, kStatuses) << "\"\n";
  out << "create_hob_fails = " << (in.ConsumeIntegralInRange<int>(0, 5) == 0) << "\n";
  out << "[ppi]\n";
  out << "stall = " << (in.ConsumeIntegralInRange<int>(0, 5) != 0) << "\n";
  out << "policy = " << (in.ConsumeIntegralInRange<int>(0, 5) != 0) << "\n";
  out << "doorbell_disabled = "
      << static_cast<unsigned>(in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint8_t>()) << "\n";
  out << "reset_support = " << (in.ConsumeIntegralInRange<int>(0, 5) != 0) << "\n";
}

// Writes the [[reg]] table of `r`: mostly its quick value where it has one (so that most runs
// are short), else mostly nothing; now and then a fuzzed start value and script.
void Reg(FuzzedDataProvider &in, const Register &r, std::ostream &out) {
  // 0-5: the quick value, or nothing for a register without one; 6: nothing; 7: fuzzed.
  const int choice = in.ConsumeIntegralInRange<int>(0, 7);
  if (choice == 6 || (choice < 6 && r.quick == 0)) {
    return;
  }
  // Now and then a width that the module does not use at this address: a script it never meets.
  const unsigned width = in.ConsumeIntegralInRange<int>(0, 15) == 0 ? Pick(in, kWidths) : r.width;
  out << "[[reg]]\n";
  if (std::string(r.space) == "pci") {
    out << "pci = \"" << r.pci << "\"\noffset = " << Hex(r.where & ~((width / 8) - 1)) << "\n";
  } else {
    out << r.space << " = " << Hex(r.where) << "\n";
  }
  if (choice < 6) {
    out << "width = " << width << "\nvalue = " << Hex(Value(r.quick, width)) << "\n";
    return;
  }
  out << "width = " << width << "\nvalue = " << Hex(Value(in, width)) << "\n";
  const size_t reads = in.ConsumeIntegralInRange<size_t>(0, 5);
  if (reads == 0) {
    return;
  }
  out << "reads = [";
  for (size_t i = 0; i < reads; ++i) {
    out << (i != 0 ? ", " : "");
    const uint32_t v = Value(in, width);
    if (in.ConsumeBool()) {
      out << Hex(v);
    } else {
      out << "{ value = " << Hex(v) << ", count = " << Count(in) << " }";
    }
  }
  out << "]\n";
}

// HOBs that other modules may have left in the list before the module's walk meets it: other
// types, other names, HOBs of length 8, the doorbell name on a HOB too short for its data, an
// older doorbell HOB.
constexpr const char *kSeededHobs[] = {
    "type = 3\nlength = 16",
    "type = 0xFFFE\nlength = 8",
    "length = 8",
    "name = \"1E94F096-5ACD-4089-B2E3-B9A5C879A70C\"\ndata = \"a5a5a5a5a5a5a5a5\"",
    "name = \"1E94F097-5ACD-4089-B2E3-B9A5C879A70C\"\nlength = 24",
    "name = \"1E94F097-5ACD-4089-B2E3-B9A5C879A70C\"\ndata = \"ffffffffffffffff\"",
    "type = 0x104\nlength = 0x30\nname = \"1E94F097-5ACD-4089-B2E3-B9A5C879A70C\"",
};

// Mostly no seeded HOB; now and then up to three.
void Hobs(FuzzedDataProvider &in, std::ostream &out) {
  const size_t hobs =
      in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<size_t>(1, 3) : 0;
  for (size_t i = 0; i < hobs; ++i) {
    out << "[[hob]]\n" << Pick(in, kSeededHobs) << "\n";
  }
}

void Call(FuzzedDataProvider &in, std::ostream &out) {
  const size_t fn = in.ConsumeIntegralInRange<size_t>(0, 3);
  out << "[[call]]\nfn = \"" << kFunctions[fn] << "\"\n";
  out << "pei_services = \"" << Pick(in, kServices) << "\"\n";
  if (fn != 3) {
    out << "this = \"" << (in.ConsumeIntegralInRange<int>(0, 7) == 0 ? "null" : "ppi") << "\"\n";
  }
  switch (fn) {
  case 1:
    out << "flag = " << static_cast<unsigned>(in.ConsumeIntegral<uint8_t>()) << "\n";
    break;
  case 2:
    out << "memory_status = "
        << static_cast<unsigned>(in.ConsumeBool() ? in.ConsumeIntegralInRange<uint8_t>(0, 2)
                                                  : in.ConsumeIntegral<uint8_t>())
        << "\n";
    out << "doorbell_value = " << Hex(in.ConsumeIntegral<uint32_t>()) << "\n";
    out << "doorbell_mode = "
        << Hex(in.ConsumeBool() ? Pick(in, kDoorbellModes) : in.ConsumeIntegral<uint32_t>())
        << "\n";
    break;
  case 3:
    out << "action = " << static_cast<unsigned>(Pick(in, kActions)) << "\n";
    break;
  default:
    break;
  }
}

} // namespace

std::string GenerateScenario(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::ostringstream out;
  out << std::boolalpha;
  Platform(in, out);
  PeiAndPpis(in, out);
  for (const Register &r : kRegisters) {
    Reg(in, r, out);
  }
  Hobs(in, out);
  const size_t calls = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < calls; ++i) {
    Call(in, out);
  }
  return out.str();
}

} // namespace cpboot_fuzz
