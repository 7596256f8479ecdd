// Reverse execution: the scenario run again from its start up to a point of the past, and the
// debugger served there.
#include "gdb/GdbServer.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "common/Errors.h"
#include "gdb/ServerParts.h"
#include "gdb/TargetDescription.h"
#include "trace/TraceRecord.h"

namespace vp::gdb {

// Takes the pending request from `reverse_`, works out the position to go back to and replays up
// to it. If the debugger, served there, asks to go back again, the loop starts over from that
// replay's position, not the live one. Nullopt means no stop to serve: the debugger has gone, or
// the replay came back to the present with an empty verdict.
std::optional<GdbServer::Stop> GdbServer::travel() {
  Position from = live_.pos;
  for (;;) {
    const Reverse kind = reverse_;
    reverse_ = Reverse::None;
    Position target{1, 0};
    Stop stop;
    bool found = false;
    if (kind == Reverse::Step) {
      found = from.access > 0 || from.step > 1;
      if (found) {
        // In the middle of an instruction, at {9, 2}, a step back goes to its start, {9, 0}; from
        // {9, 0} it goes to {8, 0}.
        target = from.access > 0 ? Position{from.step, 0} : Position{from.step - 1, 0};
      }
    } else {
      Replay scan(*this, Replay::Mode::Scan);
      scan.limit = from;
      if (runReplay(scan) != ReplayEnd::Reached) {
        return Stop{Signal::Trap, "", "cpboot-vp: the replay did not come back to this point"};
      }
      if (scan.lastHit) {
        found = true;
        target = scan.lastHit->first;
        stop = scan.lastHit->second;
      }
    }
    if (!found) {
      stop = Stop{Signal::Trap, "replaylog:begin;", ""};
      if (kind == Reverse::Step) {
        // A step at the very start stays where it is, while a scan without a hit keeps the initial
        // target {1, 0}.
        target = from;
      }
    }
    // The live run already stands at the target, so its own CPU can serve the stop without a
    // replay.
    if (target == live_.pos) {
      return stop;
    }
    Replay seek(*this, Replay::Mode::Seek);
    seek.target = target;
    seek.targetStop = stop;
    seek.present = live_.pos;
    switch (runReplay(seek)) {
    case ReplayEnd::Reverse:
      from = seek.lane.pos;
      continue;
    case ReplayEnd::Handback:
      return seek.verdict;
    case ReplayEnd::Gone:
      return std::nullopt;
    case ReplayEnd::Reached:
      break;
    }
    return Stop{Signal::Trap, "", "cpboot-vp: the replay did not come to the point asked for"};
  }
}

// Turns the way a replay ended into a value. An exception from the run itself counts like a plain
// end, except when `killed_` is set: then it has to reach the caller.
GdbServer::ReplayEnd GdbServer::runReplay(Replay &replay) {
  try {
    replay_(replay, replay);
  } catch (const ReplayOver &over) {
    return over.end;
  } catch (const std::exception &) {
    if (killed_) {
      throw; // the debugger ended the run while in the past
    }
  }
  return ReplayEnd::Reached; // ran to its end: it never got where it was to go
}

// Makes each recorded write once, and relies on `writes_` being in position order, since it halts
// at the first one still ahead: a write noted at {5, 2} is held back at {5, 1}.
void GdbServer::replayWrites(Replay &r, DebugCpu &cpu) {
  while (r.nextWrite < writes_.size() && !(r.lane.pos < writes_[r.nextWrite].first)) {
    applyWrite(cpu, writes_[r.nextWrite].second);
    ++r.nextWrite;
  }
}

void GdbServer::replayStep(Replay &r, DebugCpu &cpu, uint32_t eip) {
  ++r.lane.pos.step;
  r.lane.pos.access = 0;
  r.lane.cpu = &cpu;
  replayWrites(r, cpu);
  switch (r.mode) {
  case Replay::Mode::Scan:
    // Tested before the breakpoint, so one at the limit itself does not count: with hits at steps
    // 3 and 7 and the limit {7, 0}, `lastHit` stays at {3, 0}.
    if (r.lane.pos == r.limit) {
      throw ReplayOver{ReplayEnd::Reached};
    }
    if (stops_.breakpointAt(eip)) {
      r.lastHit = {r.lane.pos, Stop{Signal::Trap, "swbreak:;", ""}};
    }
    return;
  case Replay::Mode::Seek:
    r.lane.pendingWatch.reset();
    if (r.lane.pos == r.target) {
      r.mode = Replay::Mode::Travel;
      servePast(r, cpu, r.targetStop);
    }
    return;
  case Replay::Mode::Travel:
    // Checked before any serving, so that a stop at the present goes back as the verdict and is
    // not served inside the replay.
    if (r.lane.pos == r.present) {
      r.verdict = forwardStop(r.lane, eip, false);
      throw ReplayOver{ReplayEnd::Handback};
    }
    if (auto stop = forwardStop(r.lane, eip, true)) {
      servePast(r, cpu, *stop);
    }
    return;
  }
}

void GdbServer::replayAccess(Replay &r, bool write, uint32_t addr, uint32_t size) {
  if (r.mode == Replay::Mode::Seek || !stops_.hasWatchpoints()) {
    return;
  }
  const std::optional<WatchHit> hit = stops_.watchHit(write, addr, size);
  if (!hit) {
    return;
  }
  if (r.mode == Replay::Mode::Scan) { // going back, it stops before the accessing instruction
    r.lastHit = {Position{r.lane.pos.step, 0}, WatchStop(*hit)};
  } else if (!r.lane.pendingWatch) {
    // Not served in mid-instruction: the hit waits in the lane, and a later one does not replace
    // it meanwhile.
    r.lane.pendingWatch = hit;
  }
}

void GdbServer::replayBus(Replay &r, const TraceRecord &rec) {
  ++r.lane.pos.access;
  Remember(r.lane, rec);
  // An event before the first instruction is counted and remembered, but there is no CPU yet to
  // serve the debugger with.
  if (r.lane.cpu == nullptr) {
    return;
  }
  replayWrites(r, *r.lane.cpu);
  if (r.mode == Replay::Mode::Scan && r.lane.pos == r.limit) {
    throw ReplayOver{ReplayEnd::Reached};
  }
  if (r.mode == Replay::Mode::Travel && r.lane.pos == r.present) {
    if (auto hit = stops_.busHit(rec)) {
      r.verdict = Stop{Signal::Trap, "", "cpboot-vp: " + *hit};
    }
    throw ReplayOver{ReplayEnd::Handback};
  }
  if (r.mode == Replay::Mode::Seek) {
    if (r.lane.pos == r.target) {
      r.mode = Replay::Mode::Travel;
      servePast(r, *r.lane.cpu, r.targetStop);
    }
    return;
  }
  if (rec.kind == EventKind::Mem) {
    // The width is in bits: 32 becomes an access of 4 bytes.
    replayAccess(r, rec.write, rec.addr, rec.width / 8u);
  }
  if (auto hit = stops_.busHit(rec)) {
    Stop stop{Signal::Trap, "", "cpboot-vp: " + *hit};
    if (r.mode == Replay::Mode::Scan) {
      r.lastHit = {r.lane.pos, stop};
    } else {
      servePast(r, *r.lane.cpu, stop);
    }
  }
}

// Returns only when the run is to go on forward. Otherwise it throws to unwind the whole replay,
// and a debugger that has left takes precedence over a request to go back.
void GdbServer::servePast(Replay &r, DebugCpu &cpu, const Stop &stop) {
  past_ = &r;
  serve(cpu, stop);
  past_ = nullptr;
  if (!attached_) {
    throw ReplayOver{ReplayEnd::Gone};
  }
  if (reverse_ != Reverse::None) {
    throw ReplayOver{ReplayEnd::Reverse};
  }
}

} // namespace vp::gdb
