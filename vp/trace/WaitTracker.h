// Where the module's waits are in a run: the one component that decides where a wait begins,
// which reads are its iterations, and whether it ended done or by its limit; and, in a call that
// found no Stall PPI, which waits could not be made at all. The text trace prints from it; any
// other view of a run (the timeline) can feed it the same events.
//
// A wait polls one register that the register map marks as polled (RegisterInfo::waitDone), with
// Stall calls between the reads, until it reads done or the module's limit is reached. It is a
// wait once the register has been read twice with a Stall between; it ends with the first event
// that is neither a read of that register nor a Stall, and it ended by its limit when its last
// read was not done. A wait's first read may come before other reads and a lookup, and its first
// Stall after them: the read right after that Stall continues the wait that the earlier read
// began, as long as nothing was written in between.
//
// Without a Stall PPI the module cannot wait: its poll ends after the first read, as at its
// limit. Which register each service polls, and after what, is the module's own: the readiness
// in WaitForCoprocessorReady, the boot status in CheckCoprocessorBootStatus, and in
// NotifyMemoryReady the doorbell status (once the doorbell HOB is asked for), the doorbell command
// and the co-processor status (once the host's message is written).
#pragma once

#include <cstdint>
#include <vector>

#include "trace/TraceRecord.h"

namespace vp {

// One thing that the tracker found out.
struct WaitNews {
  enum class Kind : uint8_t {
    Began,        // a wait began at `firstUs`; told at `tUs`, once two reads and a Stall make one
    Iteration,    // one more read of the wait at `tUs` (the second read is the first iteration)
    EndedDone,    // the wait read done; `tUs` is the event after its last read
    EndedByLimit, // the wait ended not done, by the module's limit, at `tUs`
    NotMade,      // no Stall PPI: the wait's first read at `firstUs` was not done and it could not
                  // go on; told at `tUs`, the event after that read or after the failed lookup
  };
  Kind kind;
  const RegisterInfo *reg; // the polled register
  uint64_t tUs = 0;
  uint64_t firstUs = 0; // the wait's first read
  uint32_t value = 0;   // the last value read
  uint64_t reads = 0;   // reads of the register in the wait so far
  uint64_t stalls = 0;  // Stall calls in the wait so far
};

// Receives what the tracker finds, in the order of the events.
class WaitListener {
public:
  virtual ~WaitListener() = default;
  // Called from WaitTracker::onEvent, before the event that brought the news is handled further by
  // its caller: an ended wait is told before the event that ended it.
  virtual void onWait(const WaitNews &news) = 0;
};

class WaitTracker {
public:
  explicit WaitTracker(WaitListener &listener) : listener_(listener) {}
  // Every event of the run, in order. Tells the listener what this event shows about waits.
  void onEvent(const TraceRecord &r);

private:
  // A wait of a service that a call without Stall PPI may be unable to make.
  struct Site {
    const RegisterInfo *reg;
    uint64_t tUs = 0; // its first read in the call
    uint32_t value = 0;
  };
  void tell(WaitNews::Kind kind, uint64_t tUs);
  void trackPoll(const TraceRecord &r);
  void trackCall(const TraceRecord &r);
  // Without Stall the wait of `site` ends at its first read: told at the next event unless done.
  void cannotWait(const Site &site);

  WaitListener &listener_;

  // The wait under way (or the read that may begin one): its register, reads, Stalls, last value.
  const RegisterInfo *reg_ = nullptr;
  uint64_t reads_ = 0;
  uint64_t stalls_ = 0;
  uint64_t firstUs_ = 0;
  uint32_t value_ = 0;
  bool began_ = false;
  // The first read of each polled register since the last write or call boundary (a handful at
  // most: one per polled register), and whether the last event was a Stall.
  struct SeenRead {
    const RegisterInfo *reg;
    uint64_t tUs;
  };
  std::vector<SeenRead> lastReads_;
  bool afterStall_ = false;

  // The call under way, for waits that cannot be made.
  bool inCall_ = false;
  TraceFn callFn_ = TraceFn::Entry;
  bool noStall_ = false;      // its Stall PPI lookup failed
  bool hobMade_ = false;      // it called CreateHob
  bool messageSent_ = false;  // it wrote a register whose marker role is a message
  std::vector<Site> sites_;   // the call's waits met so far, by their first read
  std::vector<Site> notMade_; // waits found unable to be made, told at the next event
};

} // namespace vp
