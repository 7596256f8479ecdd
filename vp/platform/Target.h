// What runs the module: the host build linked into this program (native) or the IA-32 image in
// an emulated CPU (emulated). Both reach the same Chipset and HostFunctions.
#pragma once

#include <cstdint>

#include "platform/GuestMemory.h"
#include "platform/HostFunctions.h"
#include "scenario/Scenario.h"

namespace vp {

class Chipset;

// The arguments of one service call, as addresses and values of the target.
struct ServiceArgs {
  Addr peiServices = 0;
  Addr self = 0; // This (slots 0 to 2)
  Addr flag = 0; // CheckCoprocessorBootStatus: address of the Flag byte
  uint8_t memoryStatus = 0;
  uint32_t doorbellValue = 0;
  uint32_t doorbellMode = 0;
  uint8_t action = 0;
};

struct CallResult {
  bool reset = false; // a reset took effect; the call did not return
  uint64_t value = 0; // the result register (EAX on IA-32) when it returned
};

class Target {
public:
  virtual ~Target() = default;

  // The RAM shared with the module.
  virtual GuestMemory &memory() = 0;
  // The address through which the module reaches `fn`.
  virtual Addr functionAddress(HostFunction fn) = 0;
  // Connects the module's bus accesses and calls to the model; called once, before any call.
  virtual void connect(Chipset &chipset, HostFunctions &functions) = 0;

  // The processor state that the harness sets and inspects.
  virtual void setInterruptFlag(bool enabled) = 0;
  virtual bool interruptFlag() = 0;
  virtual uint64_t mm7() = 0;
  virtual void setMm7(uint64_t value) = 0;

  // Calls the entry point (FileHandle, PeiServices).
  virtual CallResult callEntry(Addr fileHandle, Addr peiServices) = 0;
  // Calls service `fn` through the function pointer that the PPI instance at `ppi` holds.
  virtual CallResult callService(Addr ppi, ServiceFn fn, const ServiceArgs &args) = 0;
};

} // namespace vp
