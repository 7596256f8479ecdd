/*
 * Tallies a run's events as they arrive and turns the tallies into the closing lines on request.
 * Wait reports only raise marks for the call under way; count copies them into the latest entry of
 * calls_ at its Ret or platform reset. A wait must therefore be reported before the record that
 * ends its call is counted. Producing the lines changes no state.
 */
#include "trace/TextSummary.h"

#include <algorithm>

#include "support/Hex.h"
#include "trace/TextLine.h"

namespace vp {

void TextSummary::waitTimedOut() {
  ++timeouts_;
  callTimedOut_ = true;
}

void TextSummary::waitNotMade() {
  ++notMade_;
  callNotMade_ = true;
}

void TextSummary::count(const TraceRecord &r) {
  lastUs_ = std::max(lastUs_, r.tUs);
  const size_t w = r.write ? 1 : 0;
  switch (r.kind) {
  case EventKind::Call:
    // Clears marks left since the last call, so that an earlier wait is not blamed on this one.
    callTimedOut_ = false;
    callNotMade_ = false;
    // The placeholder stays when neither a Ret nor a reset follows, as after a fault inside the
    // call.
    calls_.push_back(CallResult{r.fn, "(did not return)", false, false});
    break;
  case EventKind::Ret:
    if (!calls_.empty()) {
      calls_.back().result = RetValue(r);
      if (r.fn == TraceFn::CheckCoprocessorBootStatus) {
        calls_.back().result += ", flag=0x" + support::HexDigits(r.flag, 2);
      }
      calls_.back().timedOut = callTimedOut_;
      calls_.back().notMade = callNotMade_;
    }
    break;
  case EventKind::Io:
    ++io_[w];
    break;
  case EventKind::Mem:
    // `config` picks the pair and `w` the slot: a configuration write adds to pci_[1] and leaves
    // mem_ alone.
    ++(r.config ? pci_ : mem_)[w];
    break;
  case EventKind::Cpu:
    ++cpu_;
    break;
  case EventKind::Pei:
    ++pei_;
    break;
  case EventKind::Ppi:
    ++ppi_;
    if (r.fn == TraceFn::Stall) {
      ++stalls_;
      stalledUs_ += r.us;
      // The stalled time counts even when no later event shows it: tUs 100 with us 50 gives 150.
      lastUs_ = std::max(lastUs_, r.tUs + r.us);
    }
    break;
  case EventKind::PlatformReset:
    if (!calls_.empty()) {
      calls_.back().result = std::string("reset ") + ResetKindName(r.resetKind);
      calls_.back().timedOut = callTimedOut_;
      calls_.back().notMade = callNotMade_;
    }
    ending_ = std::string("platform reset, ") + ResetKindName(r.resetKind);
    break;
  case EventKind::End:
    // After a reset, the text that PlatformReset stored is kept, since it names the kind.
    if (r.reason != EndReason::Reset) {
      ending_ = r.reason == EndReason::Done ? "done: every call returned"
                                            : "install_failed: the entry's InstallPpi failed";
    }
    break;
  case EventKind::Fault:
    ending_ = "fault: " + FaultBody(r);
    break;
  case EventKind::Hobs:
    break;
  }
}

std::vector<std::string> TextSummary::lines() const {
  std::vector<std::string> out{"", "summary"};
  for (const CallResult &c : calls_) {
    std::string line = std::string("  ") + TraceFnName(c.fn);
    // Results start at column 30, or one space after a longer name: 12 characters are padded to
    // 30, 35 to 36.
    line.resize(std::max<size_t>(line.size() + 1, 30), ' ');
    out.push_back(line + c.result + (c.timedOut ? " (a wait timed out)" : "") +
                  (c.notMade ? " (a wait could not be made: no Stall PPI)" : ""));
  }
  out.push_back("  Stall calls     " + std::to_string(stalls_) + ", " + std::to_string(stalledUs_) +
                "us in all; virtual time at the end " + std::to_string(lastUs_) + "us");
  out.push_back("  accesses        io " + std::to_string(io_[0]) + " r / " +
                std::to_string(io_[1]) + " w, configuration (ECAM) " + std::to_string(pci_[0]) +
                " r / " + std::to_string(pci_[1]) + " w, other mem " + std::to_string(mem_[0]) +
                " r / " + std::to_string(mem_[1]) + " w, cpu " + std::to_string(cpu_));
  out.push_back("  calls out       PEI services " + std::to_string(pei_) + ", PPIs " +
                std::to_string(ppi_));
  if (timeouts_ > 0) {
    out.push_back("  timeouts        " + std::to_string(timeouts_));
  }
  if (notMade_ > 0) {
    out.push_back("  waits not made  " + std::to_string(notMade_) + ": no Stall PPI to wait with");
  }
  out.push_back("  ended           " +
                (ending_.empty() ? std::string("(trace cut short)") : ending_));
  return out;
}

} // namespace vp
