/*
 * Turns trace records, taken one at a time in order, into calls, Stalls, register accesses, flag
 * changes and markers. add numbers each record, shows it to the wait tracker, then sends it to the
 * handler for its kind; finish closes an open call and gives up the result. Without an observer
 * the parts pile up in the timeline. With one, calls, Stalls, accesses and markers are handed over
 * instead, while registers, flag changes and totals are still gathered here. The free functions at
 * the top turn calls, accesses and markers into the words that writers show.
 */
#include "timeline/Timeline.h"

#include <algorithm>
#include <cstdio>

#include "scenario/EfiStatusNames.h"
#include "scenario/RegisterMap.h"
#include "support/Hex.h"

namespace vp {

namespace {

// Stands for "no register" in registerOf and "no call" in a Stall's callIndex, where it equals the
// field's default.
constexpr size_t kNone = ~size_t{0};

} // namespace

CallOutcome OutcomeOf(const TimelineCall &c) {
  // Tested first because status and value are only filled in by a ret event.
  if (!c.returned) {
    return CallOutcome::DidNotReturn;
  }
  if (c.fn == TraceFn::WaitForCoprocessorReady) {
    return CallOutcome::Value;
  }
  if (c.status.error) {
    return CallOutcome::Error;
  }
  // Without the error flag, a status that is still not success counts as a warning.
  return c.status.success() ? CallOutcome::Success : CallOutcome::Warning;
}

const char *CallName(const TimelineCall &c) {
  return TraceFnName(c.fn);
}

std::string CallResultText(const TimelineCall &c) {
  if (!c.returned) {
    return std::string();
  }
  if (c.fn == TraceFn::WaitForCoprocessorReady) {
    return std::to_string(c.value);
  }
  return EfiStatusName(c.status.code, c.status.error);
}

std::string AccessFields(const TimelineAccess &a) {
  return a.info != nullptr ? DecodeRegister(*a.info, a.value) : std::string();
}

int AccessWaitDone(const TimelineAccess &a) {
  // Writes are left out even on a polled register, since only a value read can end a wait.
  if (a.write || a.info == nullptr || a.info->waitDone == nullptr) {
    return -1;
  }
  return a.info->waitDone(a.value) ? 1 : 0;
}

const char *MarkerKindName(MarkerKind k) {
  switch (k) {
  case MarkerKind::Doorbell:
    return "doorbell";
  case MarkerKind::Message:
    return "message";
  case MarkerKind::Timeout:
    return "timeout";
  case MarkerKind::Reset:
    return "reset";
  case MarkerKind::Fault:
    return "fault";
  }
  return "?";
}

// An observer turns keep_ off, so each part is either handed over or stored, not both.
TimelineBuilder::TimelineBuilder(bool interruptsAtStart, TimelineObserver *observer)
    : observer_(observer), keep_(observer == nullptr) {
  t_.interruptsAtStart = interruptsAtStart;
}

size_t TimelineBuilder::registerOf(const TraceRecord &e, bool create) {
  const bool io = e.kind == EventKind::Io;
  const uint64_t addr = e.addr;
  // The key includes the address space, so port 0x80 and memory address 0x80 are two registers.
  const auto found = registerIndex_.find({io, addr});
  if (found != registerIndex_.end()) {
    return found->second;
  }
  if (!create) {
    return kNone;
  }
  TimelineRegister r;
  r.io = io;
  r.addr = addr;
  if (e.reg != nullptr) {
    r.name = e.reg->name;
  } else {
    r.name = io ? "io_" + support::HexDigits(addr, 4) : "mem_" + support::HexDigits(addr, 8);
  }
  t_.registers.push_back(r);
  // These two vectors run parallel to t_.registers and share its index, so all three must grow
  // together.
  lastReadUs_.push_back(0);
  lastReadValue_.push_back(0);
  registerIndex_.emplace(std::make_pair(io, addr), t_.registers.size() - 1);
  return t_.registers.size() - 1;
}

void TimelineBuilder::mark(TimelineMarker m) {
  if (observer_ != nullptr) {
    observer_->onMarker(m);
  }
  if (keep_) {
    t_.markers.push_back(std::move(m));
  }
}

// A wait that ran to its limit gets a marker at its last read, made when the event that ended it
// comes (the call's return, most often).
void TimelineBuilder::TimeoutMarks::onWait(const WaitNews &news) {
  switch (news.kind) {
  case WaitNews::Kind::Began:
  case WaitNews::Kind::Iteration:
    // The limit is noticed only at a later event, so the time of the latest read is remembered
    // here to place the marker.
    lastReadUs_ = news.tUs;
    break;
  case WaitNews::Kind::EndedByLimit:
    builder_.mark(TimelineMarker{lastReadUs_, MarkerKind::Timeout,
                                 std::string("timeout: ") + news.reg->name + " after " +
                                     std::to_string(news.reads) + " polls",
                                 builder_.seq_});
    break;
  case WaitNews::Kind::EndedDone:
  case WaitNews::Kind::NotMade:
    break;
  }
}

void TimelineBuilder::stall(uint64_t t, uint64_t us) {
  // Counts the Stall's full length at once: one of 50 us at time 100 moves the end to 150 even if
  // no record follows.
  t_.endUs = std::max(t_.endUs, t + us);
  ++t_.stallCount;
  // Uses calls_ and not the size of t_.calls, which is cleared at each new call when there is an
  // observer.
  const TimelineStall s{t, us, 1, inCall_ ? calls_ - 1 : kNone, seq_};
  if (observer_ != nullptr) {
    observer_->onStall(s);
  }
  if (!keep_) {
    return;
  }
  // Virtual time moves only in Stalls: those of one call follow each other. Past the bound
  // they join the last span of their call.
  TimelineStall *last = t_.stalls.empty() ? nullptr : &t_.stalls.back();
  // Past the bound, a span from 100 to 150 followed by a Stall of 50 at 150 becomes one span of
  // 100 us with count 2. A Stall that is not adjacent, or is in another call, still starts a new
  // span.
  if (t_.stalls.size() >= kMaxTimelineStalls && last->callIndex == s.callIndex &&
      last->startUs + last->us == t) {
    last->us += us;
    ++last->count;
  } else {
    t_.stalls.push_back(s);
  }
}

// Whether the access makes its register polled: a read again after virtual time moved on.
bool TimelineBuilder::follow(size_t reg, uint64_t t, bool write) {
  TimelineRegister &r = t_.registers[reg];
  bool becamePolled = false;
  if (write) {
    ++r.writes;
  } else {
    // With reads at 5, 5 and 15 us, the second changes nothing as time stood still, and the third
    // makes the register polled. Returns true only for that first change, so onPolled is not
    // repeated.
    if (r.reads > 0 && t > lastReadUs_[reg]) {
      becamePolled = !r.polled;
      r.polled = true;
    }
    ++r.reads;
  }
  return becamePolled;
}

void TimelineBuilder::access(const TraceRecord &e) {
  // Past the bound an access is counted and still followed for the waits of registers already
  // known, but not kept.
  const bool kept = keepsAccesses();
  if (!kept) {
    ++t_.droppedAccesses;
  }
  // Past the bound no register is created, which keeps the map and its vectors from growing with a
  // runaway image.
  const size_t reg = registerOf(e, kept);
  if (reg == kNone) {
    return;
  }
  const uint64_t t = e.tUs;
  const bool write = e.write;
  const uint32_t value = e.value;
  const bool becamePolled = follow(reg, t, write);
  // Taken only after registerOf, whose push_back may move the registers and leave an earlier
  // reference dangling.
  TimelineRegister &r = t_.registers[reg];
  if (kept) {
    ++keptAccesses_;
    TimelineAccess a;
    a.tUs = t;
    a.io = e.kind == EventKind::Io;
    a.write = write;
    a.width = e.width;
    a.addr = r.addr;
    a.value = value;
    a.reg = reg;
    a.info = e.reg;
    a.config = e.config;
    a.pci = e.pci;
    a.offset = e.offset;
    a.seq = seq_;
    r.width = std::max(r.width, a.width);
    if (keep_) {
      r.values.push_back(TimelineValue{t, value, seq_});
    }
    // The register map says which writes are the doorbell exchange and the memory-ready message.
    const auto role = e.reg != nullptr ? e.reg->marker : RegisterInfo::Marker::None;
    if (write && role == RegisterInfo::Marker::Doorbell) {
      mark({t, MarkerKind::Doorbell, r.name + " <- " + support::Hex(value), seq_});
    } else if (write && role == RegisterInfo::Marker::Message) {
      mark({t, MarkerKind::Message, r.name + " <- " + support::Hex(value), seq_});
    }
    if (observer_ != nullptr) {
      // onPolled needs the previous read's time and value, so this must run before they are
      // overwritten at the end of the method.
      if (becamePolled) {
        observer_->onPolled(r, lastReadUs_[reg], lastReadValue_[reg]);
      }
      observer_->onAccess(a, r);
    }
    if (keep_) {
      t_.accesses.push_back(a);
    }
  }
  if (!write) {
    lastReadUs_[reg] = t;
    lastReadValue_[reg] = value;
  }
}

// Shared by a normal return, a new call that finds one still open, and finish. The end fields are
// set before onCall, so the observer gets a complete call.
void TimelineBuilder::endCall(uint64_t t, size_t seq) {
  TimelineCall &c = t_.calls.back();
  c.endUs = t;
  c.endSeq = seq;
  inCall_ = false;
  if (observer_ != nullptr) {
    observer_->onCall(c);
  }
}

void TimelineBuilder::add(const TraceRecord &e) {
  ++seq_;
  // seq_ has already advanced, so a timeout marker carries the number of the event that ended the
  // wait but the time of its last read.
  waits_.onEvent(e); // a wait that this event ends is marked before the event itself
  const uint64_t t = e.tUs;
  t_.endUs = std::max(t_.endUs, t);
  switch (e.kind) {
  case EventKind::Call: {
    if (inCall_) {
      // Passes the call's own end values back, which still equal its start, so such a call has no
      // length.
      endCall(t_.calls.back().endUs, t_.calls.back().endSeq); // a call that never returned
    }
    if (!keep_) {
      // Only the call under way stays stored, which is enough for endCall and the ret event to
      // find it with back().
      t_.calls.clear(); // handed to the observer
    }
    TimelineCall c;
    c.fn = e.fn;
    c.startUs = c.endUs = t;
    c.startSeq = c.endSeq = seq_;
    c.peiServices = e.peiServices;
    c.thisIsPpi = e.thisIsPpi;
    c.flag = e.flag;
    c.memoryStatus = e.memoryStatus;
    c.doorbellValue = e.doorbellValue;
    c.doorbellMode = e.doorbellMode;
    c.action = e.action;
    t_.calls.push_back(c);
    ++calls_;
    inCall_ = true;
    break;
  }
  case EventKind::Ret:
    // A ret with no call open is ignored, as back() on an empty vector would be undefined.
    if (inCall_) {
      TimelineCall &c = t_.calls.back();
      c.returned = true;
      c.status = e.status;
      c.value = e.value;
      endCall(t, seq_);
    }
    break;
  case EventKind::Ppi:
    if (e.fn == TraceFn::Stall) {
      stall(t, e.us);
    }
    break;
  case EventKind::Io:
  case EventKind::Mem:
    access(e);
    break;
  case EventKind::Cpu:
    // Kept even with an observer, which has no callback for the flag, so this bound is what limits
    // the memory.
    if (t_.interruptFlag.size() < kMaxTimelineFlagChanges) {
      t_.interruptFlag.push_back(TimelineFlag{t, e.sti, seq_});
    } else {
      ++t_.droppedFlagChanges;
    }
    break;
  case EventKind::PlatformReset:
    mark({t, MarkerKind::Reset, std::string("reset: ") + ResetKindName(e.resetKind), seq_});
    break;
  case EventKind::Fault: {
    const std::string what = e.what != nullptr ? e.what : "";
    mark({t, MarkerKind::Fault, "fault" + (what.empty() ? "" : ": " + what), seq_});
    t_.endReason = "fault";
    break;
  }
  case EventKind::End:
    t_.endReason = EndReasonName(e.reason);
    break;
  case EventKind::Pei:
  case EventKind::Hobs:
    break;
  }
}

Timeline TimelineBuilder::finish() {
  if (inCall_) {
    endCall(t_.endUs, seq_ + 1); // ended by a reset or a fault
  }
  // Timeout markers are made after the moment they mark, so the list can be out of time order. The
  // stable sort keeps markers of equal time in the order they were made.
  std::stable_sort(t_.markers.begin(), t_.markers.end(),
                   [](const TimelineMarker &a, const TimelineMarker &b) { return a.tUs < b.tUs; });
  // Moves the timeline out of the builder, so finish is meant to be the last call on it.
  return std::move(t_);
}

const TimelineCall *Timeline::callAt(size_t seq) const {
  // Finds the first call that starts after seq; the one before it is the only candidate. With
  // calls spanning 3 to 9 and 12 to 20, seq 15 gives the second, while seq 10 steps back to the
  // first, fails 10 <= 9 and gives nullptr.
  auto it = std::upper_bound(calls.begin(), calls.end(), seq,
                             [](size_t s, const TimelineCall &c) { return s < c.startSeq; });
  if (it == calls.begin()) {
    return nullptr;
  }
  --it;
  return seq <= it->endSeq ? &*it : nullptr;
}

} // namespace vp
