// The budgets that end a runaway call: a module (or a hostile image) that loops on the bus, on
// the PEI services or on Stall is stopped with a RunError that names what ran over and where,
// long before the trace or the model outgrows memory. Each is far above what the module's longest
// road needs in one call (WaitForCoprocessorReady at its limit: about 5,000 reads and 5,000
// Stalls). A whole run has no bound of its own: a scenario whose every call keeps to these runs
// to its end however many calls it has, unless the user sets one (RunOptions::runLimit,
// `cpboot-vp run --max-events`).
#pragma once

#include <cstdint>
#include <string>

namespace vp {

// Port and memory-mapped accesses and interrupt-flag instructions (every event that the chipset
// traces) in one call.
constexpr uint64_t kMaxBusEventsPerCall = 200'000;
// Calls of the module into the PEI services and the consumed PPIs in one call.
constexpr uint64_t kMaxHostCallsPerCall = 100'000;
// Entries of the PPI database; an InstallPpi that would pass it returns EFI_OUT_OF_RESOURCES.
constexpr uint64_t kMaxPpiEntries = 1024;
// Virtual time that one call may spend in Stall, in microseconds: a Stall that would pass it
// ends the run (24 hours).
constexpr uint64_t kMaxCallVirtualTimeUs = 24ull * 3600 * 1000 * 1000;

// Counts one kind of activity against a per-call limit and, when the user set one, a per-run
// limit (0: none).
class ActivityBudget {
public:
  explicit ActivityBudget(uint64_t perCall) : perCall_(perCall) {}
  void limitRun(uint64_t perRun) { perRun_ = perRun; }
  void beginCall() { inCall_ = 0; }
  // Counts one more; true when that passes a limit (then `passed` says which).
  bool spend() {
    ++inCall_;
    ++inRun_;
    return inCall_ > perCall_ || (perRun_ != 0 && inRun_ > perRun_);
  }
  // "more than N WHAT in one call" or "more than N WHAT in the run (--max-events)".
  std::string passed(const std::string &what) const {
    return inCall_ > perCall_
               ? "more than " + std::to_string(perCall_) + " " + what + " in one call"
               : "more than " + std::to_string(perRun_) + " " + what +
                     " in the run (the limit that --max-events set)";
  }

private:
  uint64_t perCall_;
  uint64_t perRun_ = 0;
  uint64_t inCall_ = 0;
  uint64_t inRun_ = 0;
};

} // namespace vp
