#include "timeline/Timeline.h"

#include <algorithm>
#include <cstdio>

namespace vp {

namespace {

// A wait shows as a register read at this many distinct virtual times within one call.
constexpr size_t kPollsForAWait = 3;

constexpr size_t kNone = ~size_t{0};

uint64_t U64(const Json &e, const char *key) {
  auto it = e.find(key);
  if (it == e.end()) {
    return 0;
  }
  if (it->is_number_unsigned()) {
    return it->get<uint64_t>();
  }
  if (it->is_number_integer() && it->get<int64_t>() >= 0) {
    return static_cast<uint64_t>(it->get<int64_t>());
  }
  return 0;
}

std::string Str(const Json &e, const char *key) {
  auto it = e.find(key);
  return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string HexValue(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

} // namespace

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

TimelineBuilder::TimelineBuilder(bool interruptsAtStart, TimelineObserver *observer)
    : observer_(observer), keep_(observer == nullptr) {
  t_.interruptsAtStart = interruptsAtStart;
}

size_t TimelineBuilder::registerOf(const Json &e, bool io, bool create) {
  const uint64_t addr = U64(e, io ? "port" : "addr");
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
  r.name = Str(e, "reg");
  if (r.name.empty()) {
    char buf[32];
    std::snprintf(buf, sizeof buf, io ? "io_%04llX" : "mem_%08llX",
                  static_cast<unsigned long long>(addr));
    r.name = buf;
  }
  t_.registers.push_back(r);
  lastReadUs_.push_back(0);
  lastReadValue_.push_back(0);
  readInCall_.push_back(false);
  seenInCall_.push_back(false);
  firstInCall_.push_back(0);
  changedInCall_.push_back(false);
  timesInCall_.push_back(0);
  lastWaitDone_.push_back(-1);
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

// At the end of a call: every register that it polled (read again after a Stall) and whose
// last value did not end the wait is a wait that ran to its limit. Where the event does not say
// what ends a wait, a register polled without ever changing counts as one.
void TimelineBuilder::closeWaits() {
  std::sort(touched_.begin(), touched_.end());
  for (const size_t i : touched_) {
    bool timeout = false;
    if (readInCall_[i] && lastWaitDone_[i] >= 0) {
      timeout = timesInCall_[i] >= 2 && lastWaitDone_[i] == 0;
    } else if (readInCall_[i] && timesInCall_[i] >= kPollsForAWait) {
      timeout = !changedInCall_[i];
    }
    if (timeout) {
      mark(TimelineMarker{lastReadUs_[i], MarkerKind::Timeout,
                          "timeout: " + t_.registers[i].name + " after " +
                              std::to_string(timesInCall_[i]) + " polls",
                          seq_});
    }
    readInCall_[i] = false;
    seenInCall_[i] = false;
    changedInCall_[i] = false;
    timesInCall_[i] = 0;
    lastWaitDone_[i] = -1;
  }
  touched_.clear();
}

void TimelineBuilder::stall(uint64_t t, uint64_t us) {
  t_.endUs = std::max(t_.endUs, t + us);
  ++t_.stallCount;
  const TimelineStall s{t, us, 1, inCall_ ? calls_ - 1 : kNone};
  if (observer_ != nullptr) {
    observer_->onStall(s);
  }
  if (!keep_) {
    return;
  }
  // Virtual time moves only in Stalls: those of one call follow each other. Past the bound
  // they join the last span of their call.
  TimelineStall *last = t_.stalls.empty() ? nullptr : &t_.stalls.back();
  if (t_.stalls.size() >= kMaxTimelineStalls && last->callIndex == s.callIndex &&
      last->startUs + last->us == t) {
    last->us += us;
    ++last->count;
  } else {
    t_.stalls.push_back(s);
  }
}

void TimelineBuilder::addStall(uint64_t tUs, uint64_t us) {
  ++seq_;
  t_.endUs = std::max(t_.endUs, tUs);
  stall(tUs, us);
}

void TimelineBuilder::addAccessPastBound(uint64_t tUs, bool io, uint64_t addr, bool write,
                                         uint32_t value, int waitDone) {
  ++seq_;
  t_.endUs = std::max(t_.endUs, tUs);
  ++t_.droppedAccesses;
  const auto found = registerIndex_.find({io, addr});
  if (found != registerIndex_.end()) {
    follow(found->second, tUs, write, value, waitDone);
    if (!write) {
      lastReadUs_[found->second] = tUs;
      lastReadValue_[found->second] = value;
    }
  }
}

// The waits: what the access tells of its register's reads in the call under way. Returns
// whether it made the register polled.
bool TimelineBuilder::follow(size_t reg, uint64_t t, bool write, uint32_t value, int waitDone) {
  TimelineRegister &r = t_.registers[reg];
  if (!seenInCall_[reg]) {
    seenInCall_[reg] = true;
    firstInCall_[reg] = value;
    touched_.push_back(reg);
  } else if (value != firstInCall_[reg]) {
    changedInCall_[reg] = true;
  }
  bool becamePolled = false;
  if (write) {
    ++r.writes;
  } else {
    if (r.reads > 0 && t > lastReadUs_[reg]) {
      becamePolled = !r.polled;
      r.polled = true;
    }
    ++r.reads;
    if (!readInCall_[reg]) {
      readInCall_[reg] = true;
      timesInCall_[reg] = 1;
    } else if (t > lastReadUs_[reg]) {
      ++timesInCall_[reg];
    }
    if (waitDone >= 0) {
      lastWaitDone_[reg] = waitDone;
    }
  }
  return becamePolled;
}

void TimelineBuilder::access(const Json &e, bool io) {
  // Past the bound an access is counted and still followed for the waits of registers already
  // known, but not kept.
  const bool kept = keepsAccesses();
  if (!kept) {
    ++t_.droppedAccesses;
  }
  const size_t reg = registerOf(e, io, kept);
  if (reg == kNone) {
    return;
  }
  const uint64_t t = U64(e, "t_us");
  const bool write = Str(e, "op") == "w";
  const auto value = static_cast<uint32_t>(U64(e, "value"));
  int waitDone = -1;
  if (auto it = e.find("wait_done"); it != e.end() && it->is_boolean()) {
    waitDone = it->get<bool>() ? 1 : 0;
  }
  const bool becamePolled = follow(reg, t, write, value, waitDone);
  TimelineRegister &r = t_.registers[reg];
  if (kept) {
    ++keptAccesses_;
    TimelineAccess a;
    a.tUs = t;
    a.io = io;
    a.write = write;
    a.width = static_cast<unsigned>(U64(e, "width"));
    a.addr = r.addr;
    a.value = value;
    a.reg = reg;
    a.seq = seq_;
    for (auto it = e.begin(); it != e.end(); ++it) {
      if (it.key() == "pci" || it.key() == "offset" || it.key() == "fields" ||
          it.key() == "wait_done") {
        a.detail[it.key()] = it.value();
      }
    }
    r.width = std::max(r.width, a.width);
    if (keep_) {
      r.values.push_back(TimelineValue{t, value, seq_});
    }
    if (write && r.name.rfind("DB_", 0) == 0) {
      mark({t, MarkerKind::Doorbell, r.name + " <- " + HexValue(value), seq_});
    } else if (write && r.name == "CP_HOST_MESSAGE") {
      mark({t, MarkerKind::Message, r.name + " <- " + HexValue(value), seq_});
    }
    if (observer_ != nullptr) {
      if (becamePolled) {
        observer_->onPolled(r, lastReadUs_[reg], lastReadValue_[reg]);
      }
      observer_->onAccess(a, r);
    }
    if (keep_) {
      t_.accesses.push_back(std::move(a));
    }
  }
  if (!write) {
    lastReadUs_[reg] = t;
    lastReadValue_[reg] = value;
  }
}

void TimelineBuilder::endCall(uint64_t t, size_t seq) {
  TimelineCall &c = t_.calls.back();
  c.endUs = t;
  c.endSeq = seq;
  closeWaits();
  inCall_ = false;
  if (observer_ != nullptr) {
    observer_->onCall(c);
  }
}

void TimelineBuilder::add(const Json &e) {
  if (!e.is_object()) {
    return;
  }
  ++seq_;
  const std::string ev = Str(e, "ev");
  const uint64_t t = U64(e, "t_us");
  t_.endUs = std::max(t_.endUs, t);
  if (ev == "call") {
    if (inCall_) {
      endCall(t_.calls.back().endUs, t_.calls.back().endSeq); // a call that never returned
    }
    if (!keep_) {
      t_.calls.clear(); // handed to the observer
    }
    TimelineCall c;
    c.fn = Str(e, "fn");
    c.startUs = c.endUs = t;
    c.startSeq = c.endSeq = seq_;
    if (auto it = e.find("args"); it != e.end()) {
      c.args = *it;
    }
    t_.calls.push_back(std::move(c));
    ++calls_;
    inCall_ = true;
  } else if (ev == "ret") {
    if (inCall_) {
      TimelineCall &c = t_.calls.back();
      c.returned = true;
      if (auto it = e.find("value"); it != e.end()) {
        c.result = *it;
      }
      endCall(t, seq_);
    }
  } else if (ev == "ppi" && Str(e, "fn") == "Stall") {
    stall(t, U64(e, "us"));
  } else if (ev == "io" || ev == "mem") {
    access(e, ev == "io");
  } else if (ev == "cpu") {
    if (t_.interruptFlag.size() < kMaxTimelineFlagChanges) {
      t_.interruptFlag.push_back(TimelineFlag{t, Str(e, "op") == "sti", seq_});
    } else {
      ++t_.droppedFlagChanges;
    }
  } else if (ev == "platform_reset") {
    mark({t, MarkerKind::Reset, "reset: " + Str(e, "kind"), seq_});
  } else if (ev == "fault") {
    std::string what = Str(e, "what");
    if (what.empty()) {
      what = Str(e, "message");
    }
    mark({t, MarkerKind::Fault, "fault" + (what.empty() ? "" : ": " + what), seq_});
    t_.endReason = "fault";
  } else if (ev == "end") {
    t_.endReason = Str(e, "reason");
  }
}

Timeline TimelineBuilder::finish() {
  if (inCall_) {
    endCall(t_.endUs, seq_ + 1); // ended by a reset or a fault
  }
  std::stable_sort(t_.markers.begin(), t_.markers.end(),
                   [](const TimelineMarker &a, const TimelineMarker &b) { return a.tUs < b.tUs; });
  return std::move(t_);
}

const TimelineCall *Timeline::callAt(size_t seq) const {
  auto it = std::upper_bound(calls.begin(), calls.end(), seq,
                             [](size_t s, const TimelineCall &c) { return s < c.startSeq; });
  if (it == calls.begin()) {
    return nullptr;
  }
  --it;
  return seq <= it->endSeq ? &*it : nullptr;
}

} // namespace vp
