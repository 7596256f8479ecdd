#include "timeline/Timeline.h"

#include <algorithm>
#include <cstdio>

namespace vp {

namespace {

// A wait shows as a register read at this many distinct virtual times within one call.
constexpr size_t kPollsForAWait = 3;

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

TimelineBuilder::TimelineBuilder(bool interruptsAtStart) {
  t_.interruptsAtStart = interruptsAtStart;
}

size_t TimelineBuilder::registerOf(const Json &e, bool io) {
  const uint64_t addr = U64(e, io ? "port" : "addr");
  for (size_t i = 0; i < t_.registers.size(); ++i) {
    if (t_.registers[i].io == io && t_.registers[i].addr == addr) {
      return i;
    }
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
  readInCall_.push_back(false);
  firstInCall_.push_back(0);
  timesInCall_.push_back(0);
  lastWaitDone_.push_back(-1);
  return t_.registers.size() - 1;
}

// At the end of a call: every register that it polled (read again after a Stall) and whose
// last value did not end the wait is a wait that ran to its limit. Where the event does not say
// what ends a wait, a register polled without ever changing counts as one.
void TimelineBuilder::closeWaits(size_t callIndex) {
  for (size_t i = 0; i < t_.registers.size(); ++i) {
    bool timeout = false;
    if (readInCall_[i] && lastWaitDone_[i] >= 0) {
      timeout = timesInCall_[i] >= 2 && lastWaitDone_[i] == 0;
    } else if (readInCall_[i] && timesInCall_[i] >= kPollsForAWait) {
      timeout = true;
      for (auto it = t_.registers[i].values.rbegin(); it != t_.registers[i].values.rend(); ++it) {
        if (it->seq < t_.calls[callIndex].startSeq) {
          break;
        }
        timeout = timeout && it->value == firstInCall_[i];
      }
    }
    if (timeout) {
      t_.markers.push_back(TimelineMarker{lastReadUs_[i], MarkerKind::Timeout,
                                          "timeout: " + t_.registers[i].name + " after " +
                                              std::to_string(timesInCall_[i]) + " polls",
                                          seq_});
    }
    readInCall_[i] = false;
    timesInCall_[i] = 0;
    lastWaitDone_[i] = -1;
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
    TimelineCall c;
    c.fn = Str(e, "fn");
    c.startUs = c.endUs = t;
    c.startSeq = c.endSeq = seq_;
    if (auto it = e.find("args"); it != e.end()) {
      c.args = *it;
    }
    t_.calls.push_back(std::move(c));
  } else if (ev == "ret") {
    if (!t_.calls.empty()) {
      TimelineCall &c = t_.calls.back();
      c.endUs = t;
      c.endSeq = seq_;
      c.returned = true;
      if (auto it = e.find("value"); it != e.end()) {
        c.result = *it;
      }
      closeWaits(t_.calls.size() - 1);
    }
  } else if (ev == "ppi" && Str(e, "fn") == "Stall") {
    const uint64_t us = U64(e, "us");
    t_.stalls.push_back(TimelineStall{t, us});
    t_.endUs = std::max(t_.endUs, t + us);
  } else if (ev == "io" || ev == "mem") {
    if (t_.accesses.size() >= kMaxTimelineAccesses) {
      ++t_.droppedAccesses;
      return;
    }
    const bool io = ev == "io";
    TimelineAccess a;
    a.tUs = t;
    a.io = io;
    a.write = Str(e, "op") == "w";
    a.width = static_cast<unsigned>(U64(e, "width"));
    a.addr = U64(e, io ? "port" : "addr");
    a.value = static_cast<uint32_t>(U64(e, "value"));
    a.reg = registerOf(e, io);
    a.seq = seq_;
    for (auto it = e.begin(); it != e.end(); ++it) {
      if (it.key() == "pci" || it.key() == "offset" || it.key() == "fields" ||
          it.key() == "wait_done") {
        a.detail[it.key()] = it.value();
      }
    }
    TimelineRegister &r = t_.registers[a.reg];
    r.width = std::max(r.width, a.width);
    r.values.push_back(TimelineValue{t, a.value, seq_});
    if (a.write) {
      ++r.writes;
      if (r.name.rfind("DB_", 0) == 0) {
        t_.markers.push_back({t, MarkerKind::Doorbell, r.name + " <- " + HexValue(a.value), seq_});
      } else if (r.name == "CP_HOST_MESSAGE") {
        t_.markers.push_back({t, MarkerKind::Message, r.name + " <- " + HexValue(a.value), seq_});
      }
    } else {
      if (r.reads > 0 && t > lastReadUs_[a.reg]) {
        r.polled = true;
      }
      ++r.reads;
      if (!readInCall_[a.reg]) {
        readInCall_[a.reg] = true;
        firstInCall_[a.reg] = a.value;
        timesInCall_[a.reg] = 1;
      } else if (t > lastReadUs_[a.reg]) {
        ++timesInCall_[a.reg];
      }
      lastReadUs_[a.reg] = t;
      if (auto it = e.find("wait_done"); it != e.end() && it->is_boolean()) {
        lastWaitDone_[a.reg] = it->get<bool>() ? 1 : 0;
      }
    }
    t_.accesses.push_back(std::move(a));
  } else if (ev == "cpu") {
    t_.interruptFlag.push_back(TimelineFlag{t, Str(e, "op") == "sti", seq_});
  } else if (ev == "platform_reset") {
    t_.markers.push_back({t, MarkerKind::Reset, "reset: " + Str(e, "kind"), seq_});
  } else if (ev == "fault") {
    std::string what = Str(e, "what");
    if (what.empty()) {
      what = Str(e, "message");
    }
    t_.markers.push_back({t, MarkerKind::Fault, "fault" + (what.empty() ? "" : ": " + what), seq_});
    t_.endReason = "fault";
  } else if (ev == "end") {
    t_.endReason = Str(e, "reason");
  }
}

Timeline TimelineBuilder::finish() {
  if (!t_.calls.empty() && !t_.calls.back().returned) {
    t_.calls.back().endUs = t_.endUs; // ended by a reset or a fault
    t_.calls.back().endSeq = seq_ + 1;
    closeWaits(t_.calls.size() - 1);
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
