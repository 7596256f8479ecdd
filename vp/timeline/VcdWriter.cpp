#include "timeline/VcdWriter.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace vp {

namespace {

// The service signal's numbers: 0 between calls, then each function that a call names.
constexpr TraceFn kServices[] = {TraceFn::Entry, TraceFn::WaitForCoprocessorReady,
                                 TraceFn::CheckCoprocessorBootStatus, TraceFn::NotifyMemoryReady,
                                 TraceFn::PerformCoprocessorAction};
constexpr unsigned kServiceBits = 3;

unsigned ServiceNumber(TraceFn fn) {
  for (size_t i = 0; i < std::size(kServices); ++i) {
    if (kServices[i] == fn) {
      return static_cast<unsigned>(i + 1);
    }
  }
  return 0;
}

// VCD identifiers: printable ASCII from '!' on, in as many characters as it takes.
std::string Id(size_t n) {
  std::string s;
  do {
    s.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n != 0);
  return s;
}

std::string Binary(uint64_t v, unsigned width) {
  std::string s = "b";
  for (int bit = static_cast<int>(width) - 1; bit >= 0; --bit) {
    s.push_back((v >> bit) & 1 ? '1' : '0');
  }
  return s;
}

// A vector value as short as VCD allows: leading zeros dropped.
std::string Number(uint64_t v) {
  std::string s;
  do {
    s.insert(s.begin(), (v & 1) != 0 ? '1' : '0');
    v >>= 1;
  } while (v != 0);
  return "b" + s;
}

// A name the viewers take: no blanks, no '$'.
std::string SignalName(std::string s) {
  for (char &c : s) {
    if (c == ' ' || c == '\t' || c == '$') {
      c = '_';
    }
  }
  return s;
}

struct Change {
  uint64_t tUs;
  size_t seq;       // the event's place in the trace
  unsigned sub;     // the order of an event's own changes
  std::string text; // the value and the identifier, as the dump gives it
};

} // namespace

void WriteVcd(const Timeline &t, std::ostream &out) {
  const size_t regs = t.registers.size();
  // Two signals a register (value, accesses), then these.
  const std::string seqId = Id(2 * regs);
  const std::string ifId = Id(2 * regs + 1);
  const std::string stallId = Id(2 * regs + 2);
  const std::string timeoutsId = Id(2 * regs + 3);
  const std::string serviceId = Id(2 * regs + 4);
  const std::string resetId = Id(2 * regs + 5);
  const auto valueId = [](size_t reg) { return Id(2 * reg); };
  const auto accessesId = [](size_t reg) { return Id(2 * reg + 1); };

  out << "$version cpboot-vp $end\n";
  if (t.droppedAccesses != 0) {
    out << "$comment " << t.droppedAccesses << " register accesses after the first "
        << kMaxTimelineAccesses << " are not shown $end\n";
  }
  if (t.droppedFlagChanges != 0) {
    out << "$comment " << t.droppedFlagChanges << " interrupt-flag changes after the first "
        << kMaxTimelineFlagChanges << " are not shown $end\n";
  }
  out << "$comment service: 0 idle";
  for (size_t i = 0; i < std::size(kServices); ++i) {
    out << ", " << i + 1 << ' ' << TraceFnName(kServices[i]);
  }
  out << " $end\n";
  out << "$comment time is virtual time in microseconds; the changes of one instant follow each "
         "other in the order they happened, seq giving the trace line of each $end\n";
  out << "$timescale 1us $end\n$scope module cpboot $end\n";
  for (size_t i = 0; i < regs; ++i) {
    const unsigned width = std::max(1u, t.registers[i].width);
    const std::string name = SignalName(t.registers[i].name);
    out << "$var wire " << width << ' ' << valueId(i) << ' ' << name << " $end\n";
    out << "$var integer 32 " << accessesId(i) << ' ' << name << "_accesses $end\n";
  }
  out << "$var integer 32 " << seqId << " seq $end\n";
  out << "$var wire 1 " << ifId << " IF $end\n";
  out << "$var wire 1 " << stallId << " stall $end\n";
  out << "$var integer 32 " << timeoutsId << " timeouts $end\n";
  out << "$var reg " << kServiceBits << ' ' << serviceId << " service $end\n";
  out << "$var wire 1 " << resetId << " reset $end\n";
  out << "$upscope $end\n$enddefinitions $end\n";

  out << "#0\n$dumpvars\n";
  for (size_t i = 0; i < regs; ++i) {
    out << "bx " << valueId(i) << '\n';
    out << "b0 " << accessesId(i) << '\n';
  }
  out << "b0 " << seqId << '\n';
  out << (t.interruptsAtStart ? '1' : '0') << ifId << '\n';
  out << '0' << stallId << '\n';
  out << "b0 " << timeoutsId << '\n';
  out << "b0 " << serviceId << '\n';
  out << '0' << resetId << '\n';
  out << "$end\n";

  std::vector<Change> changes;
  std::vector<uint64_t> accesses(regs, 0);
  for (const TimelineAccess &a : t.accesses) {
    const unsigned width = std::max(1u, t.registers[a.reg].width);
    changes.push_back({a.tUs, a.seq, 0, Binary(a.value, width) + ' ' + valueId(a.reg)});
    changes.push_back({a.tUs, a.seq, 1, Number(++accesses[a.reg]) + ' ' + accessesId(a.reg)});
  }
  for (const TimelineFlag &f : t.interruptFlag) {
    changes.push_back({f.tUs, f.seq, 0, (f.enabled ? "1" : "0") + ifId});
  }
  for (const TimelineStall &s : t.stalls) {
    changes.push_back({s.startUs, s.seq, 0, "1" + stallId});
    // Its end comes before anything at that instant: the next event follows the Stall.
    changes.push_back({s.startUs + s.us, s.seq, 1, "0" + stallId});
  }
  for (const TimelineCall &c : t.calls) {
    changes.push_back({c.startUs, c.startSeq, 0, Number(ServiceNumber(c.fn)) + ' ' + serviceId});
    if (c.returned) { // one that did not return stays under way to the end
      changes.push_back({c.endUs, c.endSeq, 2, "b0 " + serviceId});
    }
  }
  uint64_t timeouts = 0;
  for (const TimelineMarker &m : t.markers) {
    if (m.kind == MarkerKind::Reset) {
      changes.push_back({m.tUs, m.seq, 0, "1" + resetId});
    } else if (m.kind == MarkerKind::Timeout) {
      changes.push_back({m.tUs, m.seq, 3, Number(++timeouts) + ' ' + timeoutsId});
    }
  }
  std::stable_sort(changes.begin(), changes.end(), [](const Change &a, const Change &b) {
    return std::tie(a.tUs, a.seq, a.sub) < std::tie(b.tUs, b.seq, b.sub);
  });

  bool any = false;
  uint64_t lastUs = 0;
  size_t lastSeq = 0;
  for (const Change &c : changes) {
    if (!any || c.tUs != lastUs) {
      out << '#' << c.tUs << '\n';
      lastUs = c.tUs;
      any = true;
    }
    // seq only rises: the end of a span of Stalls kept as one (a long run) carries the place of
    // its first Stall, and is not an event of its own.
    if (c.seq > lastSeq) {
      out << Number(c.seq) << ' ' << seqId << '\n';
      lastSeq = c.seq;
    }
    out << c.text << '\n';
  }
  out << '#' << std::max(lastUs + 1, t.endUs) << '\n';
}

} // namespace vp
