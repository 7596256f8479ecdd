// The PEI Foundation as far as the module meets it: two PEI services tables (the one the entry
// point gets and an "other" one), a PPI database, the HOB list, and the consumed PPIs that the
// scenario installs (Stall on the virtual clock, the policy PPI, the reset-support PPI).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/Guid.h"
#include "platform/Budgets.h"
#include "platform/Clock.h"
#include "platform/GuestMemory.h"
#include "platform/HostFunctions.h"
#include "platform/Target.h"
#include "scenario/Scenario.h"
#include "trace/TraceSink.h"

namespace vp {

class PeiFoundation : public HostFunctions {
public:
  PeiFoundation(const Scenario &scenario, TraceSink &trace, Clock &clock, Target &target);

  Addr entryServices() const { return entryServices_; }
  Addr otherServices() const { return otherServices_; }
  // The PeiServices argument of the service call under way; none during the entry.
  void setCallerServices(std::optional<Addr> ps) { callerServices_ = ps; }

  // The first installed PPI named `guid`, as a consumer's LocatePpi would find it (untraced).
  std::optional<Addr> findPpi(const Guid &guid) const;
  // The HOB list, every HOB but the end-of-list one, for the `hobs` event: `hobs` point into
  // `data`, which holds the bytes of the GUID-extension HOBs.
  void hobList(std::vector<TraceHob> &hobs, std::vector<uint8_t> &data) const;
  // The HOB list's head (the handoff HOB).
  Addr hobListHead() const { return hobHead_; }

  // Performs a call of the module into the Foundation or a consumed PPI. Each counts against
  // kMaxHostCallsPerCall (and the run's limit, when one is set); one too many throws RunError.
  uint64_t invoke(HostFunction fn, const uint64_t *args) override;
  // A call of the module (the entry point or a service, named `fn`) begins: the per-call
  // budget of host calls starts again.
  void beginCall(const std::string &fn);
  // Bounds the host calls of the whole run to `calls` (0: no bound).
  void limitRun(uint64_t calls) { budget_.limitRun(calls); }

  // An EFI_STATUS of the target's width from its name, and the name of such a value.
  uint64_t status(const std::string &name) const;
  std::string statusName(uint64_t value) const;
  // A result of the target's width as a code and an error flag.
  TraceStatus traceStatus(uint64_t value) const;

private:
  struct Entry {
    Guid guid;
    Addr descriptor;
    Addr ppi;
  };

  ServicesRef whichServices(Addr ps) const;
  void tracePei(TraceRecord &r, HostFunction fn, Addr ps, uint64_t result);
  Guid readGuid(Addr a) const;
  Addr buildServicesTable();
  Addr installConsumedPpi(const char *guid, Addr ppi);

  uint64_t installPpi(Addr ps, Addr list);
  uint64_t locatePpi(Addr ps, Addr guid, uint64_t instance, Addr descOut, Addr ppiOut);
  uint64_t getHobList(Addr ps, Addr out);
  uint64_t createHob(Addr ps, uint16_t type, uint16_t length, Addr out);
  uint64_t stall(Addr ps, Addr self, uint64_t us);

  const Scenario &scenario_;
  TraceSink &trace_;
  Clock &clock_;
  Target &target_;
  GuestMemory &mem_;
  uint64_t uintnMask_ = 0; // the bits of a UINTN of the target
  Addr entryServices_ = 0;
  Addr otherServices_ = 0;
  std::optional<Addr> callerServices_;
  std::vector<Entry> ppis_;
  Addr hobHead_ = 0;
  Addr hobEnd_ = 0;   // the end-of-list HOB
  Addr hobLimit_ = 0; // end of the memory set aside for HOBs
  ActivityBudget budget_{kMaxHostCallsPerCall};
  std::string callName_ = "the run";
  uint64_t callStartUs_ = 0; // the clock when the call under way began
  // The record of every Stall event: a polling loop makes thousands, and clearing a whole record
  // for each cost more than writing its line. Only its time, microseconds and services change.
  TraceRecord stallRecord_ = [] {
    TraceRecord r;
    r.kind = EventKind::Ppi;
    r.fn = TraceFn::Stall;
    return r;
  }();
};

} // namespace vp
