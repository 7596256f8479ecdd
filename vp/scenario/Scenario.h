// A scenario: the platform that the virtual platform models and the calls that a consumer makes.
// Parsed from a TOML file; every field below has the default that a file without the key gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vp {

// A PCI function, bus:device.function.
struct PciFunction {
  uint8_t bus = 0;
  uint8_t device = 0;
  uint8_t function = 0;
  bool operator==(const PciFunction &o) const {
    return bus == o.bus && device == o.device && function == o.function;
  }
  bool operator<(const PciFunction &o) const {
    return (bus << 8 | device << 3 | function) < (o.bus << 8 | o.device << 3 | o.function);
  }
};

struct PlatformConfig {
  uint32_t hbEcamBase = 0xE0000000;
  uint64_t cpMemoryBase = 0;
  uint16_t lpcDeviceId = 0xFFFF;
  std::vector<PciFunction> absent;
  bool resetTakesEffect = true;
  bool interruptsEnabled = false;
  bool dataWritable = true;
  int dataWritableLine = 0; // where data_writable was set, for errors about it
};

struct PeiConfig {
  std::string installPpiStatus = "EFI_SUCCESS"; // a name from the EFI_STATUS table
  bool createHobFails = false;
};

struct PpiConfig {
  bool stall = true;
  bool policy = true;
  uint8_t doorbellDisabled = 0;
  bool resetSupport = true;
};

// One entry of a read script: `count` reads that return `value`.
struct ScriptEntry {
  uint32_t value = 0;
  uint64_t count = 1;
};

// A [[reg]] table: the start value of one register and, optionally, what its reads return.
struct RegisterScript {
  enum class Space { Pci, Mem, Io };
  Space space = Space::Pci;
  PciFunction pci;                // Space::Pci
  uint32_t offset = 0;            // Space::Pci: offset in the 4 KiB configuration space
  uint32_t address = 0;           // Space::Mem: physical address; Space::Io: port number
  unsigned width = 32;            // 8, 16 or 32
  uint32_t value = 0;             // start value
  std::vector<ScriptEntry> reads; // empty: the register is plain storage
  int line = 0;                   // where the table starts in the file
};

// A [[hob]] table: a HOB that the HOB list holds before the run starts, after the handoff HOB and
// before every HOB that CreateHob adds. Its bytes: HobType, HobLength, 4 reserved bytes of 0,
// then `name` at offset 8 and `data` from offset 24 when given; every other byte is 0.
struct SeededHob {
  uint16_t type = 0x0004;    // HobType, 0..0xFFFE
  uint16_t length = 24;      // HobLength, 8..0xFFF8, a multiple of 8
  bool hasName = false;      // whether `name` is given
  uint8_t name[16] = {};     // bytes 8..23, in EFI_GUID layout
  std::vector<uint8_t> data; // bytes 24 on
  int line = 0;              // where the table starts in the file
};

// Bounds on the [[hob]] tables of one scenario: a PEI HOB list on a real board holds a few
// hundred HOBs in tens of KiB.
constexpr size_t kMaxSeededHobs = 1024;
constexpr size_t kMaxSeededHobBytes = 0x40000; // 256 KiB, HobLengths summed

enum class ServiceFn {
  WaitForCoprocessorReady,
  CheckCoprocessorBootStatus,
  NotifyMemoryReady,
  PerformCoprocessorAction
};

// The PeiServices argument of a call.
enum class PeiServicesArg { Entry, Other, Null };
// The This argument of slots 0 to 2.
enum class ThisArg { Ppi, Null };

struct ServiceCall {
  ServiceFn fn = ServiceFn::WaitForCoprocessorReady;
  PeiServicesArg peiServices = PeiServicesArg::Entry;
  ThisArg self = ThisArg::Ppi;
  uint8_t flag = 0;
  uint8_t memoryStatus = 0;
  uint32_t doorbellValue = 0;
  uint32_t doorbellMode = 0;
  uint8_t action = 0;
  int line = 0;
};

struct Scenario {
  std::string path; // as given on the command line
  PlatformConfig platform;
  PeiConfig pei;
  PpiConfig ppi;
  std::vector<RegisterScript> regs;
  std::vector<SeededHob> hobs;
  std::vector<ServiceCall> calls;
};

// Names as they appear in scenario files and traces.
const char *ServiceFnName(ServiceFn fn);
const char *PeiServicesArgName(PeiServicesArg arg);
const char *ThisArgName(ThisArg arg);

} // namespace vp
