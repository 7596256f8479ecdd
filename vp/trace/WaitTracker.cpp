/*
 * Follows register reads and Stall calls event by event and reports to the listener where polling
 * loops begin, go on and end. Each event first releases the NotMade news held from the event
 * before, then passes through trackPoll, which recognizes waits from the pattern of reads and
 * Stalls, and trackCall, which finds reads that could not become waits because the Stall lookup
 * failed. Both keep state between events, so the events must arrive complete and in order.
 */
#include "trace/WaitTracker.h"

#include <algorithm>
#include <cstring>

#include "scenario/RegisterMap.h"
#include "support/Guid.h"
#include "trace/KnownGuids.h"

namespace vp {
namespace {

bool IsStall(const TraceRecord &r) {
  return r.kind == EventKind::Ppi && r.fn == TraceFn::Stall;
}

// A read of another width is no poll read, so it ends the wait under way as other events do.
bool IsPollRead(const TraceRecord &r) {
  return r.kind == EventKind::Mem && !r.write && r.reg != nullptr && r.reg->waitDone != nullptr &&
         r.reg->width == r.width;
}

bool IsFailedStallLookup(const TraceRecord &r) {
  if (r.kind != EventKind::Pei || r.fn != TraceFn::LocatePpi || !r.hasGuid || !r.status.error) {
    return false;
  }
  return support::FormatGuid(r.guid) == guids::kStallPpi;
}

// The module's waits by service: the register polled, and what the call does first.
enum class After : uint8_t { Nothing, Hob, Message };
struct WaitSite {
  TraceFn fn;
  const char *reg;
  After after;
};
constexpr WaitSite kSites[] = {
    {TraceFn::WaitForCoprocessorReady, "CP_READINESS", After::Nothing},
    {TraceFn::CheckCoprocessorBootStatus, "CP_BOOT_STATUS", After::Nothing},
    {TraceFn::NotifyMemoryReady, "DB_STATUS", After::Hob},
    {TraceFn::NotifyMemoryReady, "DB_COMMAND", After::Nothing},
    {TraceFn::NotifyMemoryReady, "CP_STATUS", After::Message},
};

} // namespace

void WaitTracker::tell(WaitNews::Kind kind, uint64_t tUs) {
  WaitNews n{kind, reg_};
  n.tUs = tUs;
  n.firstUs = firstUs_;
  n.value = value_;
  n.reads = reads_;
  n.stalls = stalls_;
  listener_.onWait(n);
}

void WaitTracker::onEvent(const TraceRecord &r) {
  for (const Site &site : notMade_) {
    WaitNews n{WaitNews::Kind::NotMade, site.reg};
    n.tUs = r.tUs;
    n.firstUs = site.tUs;
    n.value = site.value;
    n.reads = 1;
    listener_.onWait(n);
  }
  // Cleared before trackCall runs, which may queue sites that are to be told at the next event.
  notMade_.clear();
  trackPoll(r);
  trackCall(r);
}

void WaitTracker::cannotWait(const Site &site) {
  if (!site.reg->waitDone(site.value)) {
    notMade_.push_back(site);
  }
}

void WaitTracker::trackPoll(const TraceRecord &r) {
  const bool pollRead = IsPollRead(r);
  const bool stall = IsStall(r);
  if (reg_ != nullptr && pollRead && r.reg == reg_) {
    ++reads_;
    value_ = r.value;
    // With reads at 0 and 100 and a Stall between, the read at 100 makes reads_ 2 and tells Began
    // with firstUs 0, then its own Iteration.
    if (!began_ && stalls_ >= 1) {
      began_ = true;
      tell(WaitNews::Kind::Began, r.tUs);
    }
    if (began_) {
      tell(WaitNews::Kind::Iteration, r.tUs);
    }
  } else if (reg_ != nullptr && stall) {
    ++stalls_;
    if (!began_ && reads_ >= 2) {
      began_ = true;
      tell(WaitNews::Kind::Began, r.tUs);
    }
  } else {
    // Told before the members below are overwritten, because tell copies them into the news.
    if (reg_ != nullptr && reads_ >= 2 && stalls_ >= 1) {
      tell(reg_->waitDone(value_) ? WaitNews::Kind::EndedDone : WaitNews::Kind::EndedByLimit,
           r.tUs);
    }
    reg_ = pollRead ? r.reg : nullptr;
    reads_ = pollRead ? 1 : 0;
    stalls_ = 0;
    firstUs_ = r.tUs;
    value_ = r.value;
    began_ = false;
    // Resumes a wait that other events interrupted: read A at 10, read B at 12, Stall, read A at
    // 120 gives reads_ 2, stalls_ 1 and firstUs_ 10.
    if (pollRead && afterStall_) {
      for (const SeenRead &seen : lastReads_) {
        if (seen.reg == r.reg) {
          reads_ = 2;
          stalls_ = 1;
          firstUs_ = seen.tUs;
        }
      }
      if (reads_ == 2) {
        began_ = true;
        tell(WaitNews::Kind::Began, r.tUs);
        tell(WaitNews::Kind::Iteration, r.tUs);
      }
    }
  }
  // Updated after the search above; otherwise a register's first read after a Stall would find
  // itself and count as a wait.
  if (r.write || r.kind == EventKind::Call || r.kind == EventKind::Ret) {
    lastReads_.clear();
  } else if (pollRead) {
    auto it = std::find_if(lastReads_.begin(), lastReads_.end(),
                           [&](const SeenRead &s) { return s.reg == r.reg; });
    if (it == lastReads_.end()) {
      lastReads_.push_back(SeenRead{r.reg, r.tUs});
    }
  }
  afterStall_ = stall;
}

void WaitTracker::trackCall(const TraceRecord &r) {
  switch (r.kind) {
  case EventKind::Call:
    inCall_ = true;
    callFn_ = r.fn;
    noStall_ = false;
    hobMade_ = false;
    messageSent_ = false;
    sites_.clear();
    return;
  case EventKind::Ret:
  case EventKind::PlatformReset:
  case EventKind::Fault:
    inCall_ = false;
    sites_.clear();
    return;
  default:
    break;
  }
  if (!inCall_) {
    return;
  }
  if (IsFailedStallLookup(r)) {
    // A repeated failed lookup must not queue the same sites again.
    if (!noStall_) {
      for (const Site &site : sites_) {
        cannotWait(site); // a wait whose first read came before the lookup
      }
    }
    noStall_ = true;
  } else if (r.kind == EventKind::Pei && r.fn == TraceFn::CreateHob) {
    hobMade_ = true;
  } else if (r.write && r.reg != nullptr && r.reg->marker == RegisterInfo::Marker::Message) {
    messageSent_ = true;
  } else if (IsPollRead(r)) {
    for (const WaitSite &w : kSites) {
      // In NotifyMemoryReady, a DB_STATUS read before CreateHob or a CP_STATUS read before the
      // message is not ready and leaves no site.
      const bool ready = w.after == After::Nothing || (w.after == After::Hob && hobMade_) ||
                         (w.after == After::Message && messageSent_);
      if (w.fn != callFn_ || !ready || std::strcmp(w.reg, r.reg->name) != 0) {
        continue;
      }
      auto it =
          std::find_if(sites_.begin(), sites_.end(), [&](const Site &s) { return s.reg == r.reg; });
      // Later reads of the register in the same call leave the first one's time and value in
      // place.
      if (it == sites_.end()) {
        sites_.push_back(Site{r.reg, r.tUs, r.value});
        if (noStall_) {
          cannotWait(sites_.back());
        }
      }
    }
  }
}

} // namespace vp
