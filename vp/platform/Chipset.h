// The chipset as the module sees it: three PCI functions behind the 0xCF8/0xCFC mechanism and an
// ECAM window, I/O ports, the doorbell block and the reset control port. Every access that the
// module makes goes through here and is traced; time never moves here.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Budgets.h"
#include "scenario/RegisterMap.h"
#include "scenario/Scenario.h"
#include "trace/TraceSink.h"

namespace vp {

class Clock;

class Chipset {
public:
  Chipset(const Scenario &scenario, TraceSink &trace, const Clock &clock);

  // Port and memory accesses of the module, traced. Widths: ports 8/16/32, memory 8/16/32.
  uint32_t portRead(uint16_t port, unsigned width);
  void portWrite(uint16_t port, unsigned width, uint32_t value);
  uint32_t memRead(uint32_t addr, unsigned width);
  void memWrite(uint32_t addr, unsigned width, uint32_t value);
  // A cli (sti false) or sti (sti true) executed by the module, traced. `insn` names another
  // instruction that cleared or set the interrupt flag (popf, iret); it is traced as its field.
  void cpuFlagInstruction(bool sti, const char *insn = nullptr);

  // A call of the module (the entry point or a service, named `fn`) begins: the per-call
  // budget of bus events starts again. Every traced event counts against kMaxBusEventsPerCall
  // (and the run's limit, when one is set); one too many throws RunError naming the call and the
  // event.
  void beginCall(const std::string &fn);
  // Bounds the traced events of the whole run to `events` (0: no bound).
  void limitRun(uint64_t events) { budget_.limitRun(events); }

  // The ECAM window [base, base + size) as the platform started, or size 0 when there is none.
  uint32_t ecamBase() const { return ecamBase_; }
  uint64_t ecamSize() const { return ecamSize_; }

  // Set when a reset write took effect; the run must stop.
  bool resetTookEffect() const { return resetKind_.has_value(); }
  const std::optional<ResetKind> &resetKind() const { return resetKind_; }

private:
  // One of the platform's functions (addrmap::kFunctions); an absent one reads all ones.
  struct Function {
    PciFunction id;
    bool present = false;
    std::array<uint8_t, 4096> space{};
  };
  // A register of the scenario's [[reg]] tables, keyed by space, address and width.
  // Where the next read stands: entry `entry`, of which `used` reads are done. Past the last
  // entry, the last value repeats.
  struct Script {
    std::vector<ScriptEntry> reads;
    size_t entry = 0;
    uint64_t used = 0;
  };
  using Key = std::tuple<int, uint64_t, unsigned>; // space, address, width

  Function *function(const PciFunction &f);
  // The scripted value of a read at `key` (consumed when `consume`), or nullopt when no script
  // is there.
  std::optional<uint32_t> scriptedRead(const Key &key, bool consume) {
    return scripts_.empty() ? std::nullopt : scriptedReadAt(key, consume);
  }
  std::optional<uint32_t> scriptedReadAt(const Key &key, bool consume);
  uint32_t configRead(const PciFunction &f, uint32_t offset, unsigned width, bool consume);
  void configWrite(const PciFunction &f, uint32_t offset, unsigned width, uint32_t value);
  // Decodes a physical address to a PCI function and offset inside the ECAM window.
  bool decodeEcam(uint32_t addr, PciFunction &f, uint32_t &offset) const;
  // The register that port 0xCF8 selects; false when its enable bit is clear.
  bool selectedConfigRegister(PciFunction &f, uint32_t &offset);
  uint32_t peekLpc(uint32_t offset);
  const RegisterInfo *portRegister(uint16_t port);
  // The record of a port or memory access event with the fields that every one has: kind, time,
  // direction, width, address (or port) and value; those that only some have are cleared. One
  // record serves every access (clearing all of a record's 192 bytes per access cost more than
  // writing its line), so it is valid until the next access.
  TraceRecord &accessRecord(EventKind kind, bool write, uint32_t addr, unsigned width,
                            uint32_t value);
  void traceIo(bool write, uint16_t port, unsigned width, uint32_t value);
  void traceMem(bool write, uint32_t addr, unsigned width, uint32_t value);
  void checkReset(uint8_t value);
  // Counts one traced event; RunError naming `what` and `at` when it passes the budget.
  void spend(const char *what, const char *op, unsigned width, uint32_t at) {
    if (budget_.spend()) {
      overBudget(what, op, width, at);
    }
  }
  [[noreturn]] void overBudget(const char *what, const char *op, unsigned width, uint32_t at);
  // The register of the module's map at memory address `addr`, or nullptr: the last address's
  // answer again when it repeats (a polling loop reads one register over and over).
  const RegisterInfo *memRegister(uint32_t addr);

  TraceSink &trace_;
  const Clock &clock_;
  bool resetTakesEffect_;
  uint32_t ecamBase_ = 0;
  uint64_t ecamSize_ = 0;
  std::array<Function, std::size(addrmap::kFunctions)> functions_;
  std::map<Key, Script> scripts_;
  std::map<std::pair<uint16_t, unsigned>, uint32_t> ports_;
  std::array<uint8_t, 4096> doorbell_{};
  std::map<std::pair<uint32_t, unsigned>, std::optional<uint32_t>> mmio_; // [[reg]] mem = ...
  std::optional<ResetKind> resetKind_;
  ActivityBudget budget_{kMaxBusEventsPerCall};
  std::string callName_ = "the run";
  TraceRecord access_;            // accessRecord's; only the fields of access events ever change
  bool memRegisterKnown_ = false; // memRegister's last address and its answer
  uint32_t memRegisterAddr_ = 0;
  const RegisterInfo *memRegister_ = nullptr;
};

} // namespace vp
