// One event of a run as a compact, self-contained value: what the chipset model, the PEI
// Foundation model and the harness report, and what every trace format consumes. A record holds
// no heap memory of its own; its strings are static names or point at data that lives for the
// duration of the TraceSink::onEvent call that receives it. docs/trace-format.md documents the
// events and their fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scenario/Scenario.h"

namespace vp {

struct RegisterInfo;

enum class EventKind : uint8_t {
  Call,          // the harness calls the entry point or a service
  Ret,           // that call returns
  Io,            // a port access of the module
  Mem,           // a memory-mapped access of the module (configuration space through ECAM too)
  Cpu,           // cli or sti
  Pei,           // a call of the module into the PEI services table
  Ppi,           // a call of the module into a consumed PPI
  PlatformReset, // a reset request that took effect
  Hobs,          // the HOB list at the end of the run
  End,           // the last event of a run that did not fail
  Fault,         // the last event of a run that failed
};

// The name of a kind as traces spell it ("call", "platform_reset", ...).
const char *EventKindName(EventKind kind);

// The functions that call, ret, pei and ppi events name.
enum class TraceFn : uint8_t {
  Entry, // CoprocessorBootPeiEntry
  WaitForCoprocessorReady,
  CheckCoprocessorBootStatus,
  NotifyMemoryReady,
  PerformCoprocessorAction,
  InstallPpi,
  LocatePpi,
  GetHobList,
  CreateHob,
  Stall,
  NotifyResetType,
  PrepareForReset,
};

const char *TraceFnName(TraceFn fn);
// The trace function of a service slot.
TraceFn TraceFnOf(ServiceFn fn);

// Which PEI services pointer reached the foundation, or was passed to a call.
enum class ServicesRef : uint8_t {
  Entry,   // the pointer that the entry point received
  Caller,  // the PeiServices argument of the service call under way (pei and ppi events)
  Unknown, // any other pointer (pei and ppi events)
  Other,   // call events: the scenario's second, valid pointer
  Null,    // call events: NULL
};

const char *ServicesRefName(ServicesRef ref);

// An EFI_STATUS as a code and an error flag, the same on both targets (EFI_NOT_FOUND is code 14
// with the flag set).
struct TraceStatus {
  uint64_t code = 0;
  bool error = false;
  bool success() const { return code == 0 && !error; }
};

enum class ResetKind : uint8_t { Warm, Cold, Global };
const char *ResetKindName(ResetKind kind);

enum class EndReason : uint8_t { Done, Reset, InstallFailed };
const char *EndReasonName(EndReason reason);

// One HOB of the hobs event. `data` points at `dataSize` bytes (GUID-extension HOBs only).
struct TraceHob {
  uint16_t type = 0;
  uint16_t length = 0;
  bool hasName = false;
  uint8_t name[16] = {}; // the GUID, as its bytes lie in memory
  const uint8_t *data = nullptr;
  size_t dataSize = 0;
};

struct TraceRecord {
  EventKind kind = EventKind::End;
  uint64_t tUs = 0; // virtual time when it happened (before a Stall advances it)

  // call, ret, pei, ppi
  TraceFn fn = TraceFn::Entry;

  // call: the arguments as the scenario gave them. The entry takes FileHandle null and the
  // entry's pointer; which of the others apply depends on fn, as in the scenario file.
  ServicesRef peiServices = ServicesRef::Entry; // call, pei, ppi (Stall)
  bool thisIsPpi = true;                        // call: This ("ppi" or "null")
  uint8_t flag = 0;                             // call (Check): Flag before; ret (Check): after
  uint8_t memoryStatus = 0;
  uint32_t doorbellValue = 0;
  uint32_t doorbellMode = 0;
  uint8_t action = 0;

  // ret: a status (every fn but WaitForCoprocessorReady) or `value`; pei: the status.
  TraceStatus status;

  // io, mem: the access. `value` is also the result of WaitForCoprocessorReady (ret).
  bool write = false;
  uint8_t width = 0;                 // 8, 16 or 32
  uint32_t addr = 0;                 // the port (io) or the physical address (mem)
  uint32_t value = 0;                // what was read or written
  const RegisterInfo *reg = nullptr; // the register, when the model knows its name
  // io at 0xCFC: the configuration register that 0xCF8 selects, when the model knows its name
  // (text only; JSON Lines has no field for it)
  const RegisterInfo *selected = nullptr;
  bool config = false; // mem through the ECAM window: `pci` and `offset` apply
  PciFunction pci;
  uint16_t offset = 0;

  // cpu: what the instruction did to the interrupt flag; `insn` names a popf or iret that
  // changed it (nullptr for cli and sti)
  bool sti = false;
  const char *insn = nullptr;

  // pei
  bool hasGuid = false;
  uint8_t guid[16] = {}; // InstallPpi: its first descriptor's; LocatePpi: the one sought
  uint64_t instance = 0; // LocatePpi
  uint16_t hobType = 0;  // CreateHob
  uint16_t hobLength = 0;

  // ppi
  uint64_t us = 0;        // Stall
  uint32_t resetType = 0; // NotifyResetType

  ResetKind resetKind = ResetKind::Warm; // platform_reset
  EndReason reason = EndReason::Done;    // end

  // hobs
  const TraceHob *hobs = nullptr;
  size_t hobCount = 0;

  // fault: what went wrong, the call under way, and for the image the instruction pointer.
  const char *what = nullptr;
  bool hasCallFn = false;
  bool hasEip = false;
  uint32_t eip = 0;
};

} // namespace vp
