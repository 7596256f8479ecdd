#include "timeline/VcdWriter.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vp {

namespace {

// Changes after the 999th of one microsecond share its last nanosecond.
constexpr uint64_t kSpreadNs = 999;

// VCD identifiers: printable ASCII from '!' on, in as many characters as it takes.
std::string Id(size_t n) {
  std::string s;
  do {
    s.push_back(static_cast<char>('!' + n % 94));
    n /= 94;
  } while (n != 0);
  return s;
}

std::string Binary(uint32_t v, unsigned width) {
  std::string s = "b";
  for (int bit = static_cast<int>(width) - 1; bit >= 0; --bit) {
    s.push_back((v >> bit) & 1 ? '1' : '0');
  }
  return s;
}

// A name GTKWave takes: no blanks.
std::string SignalName(std::string s) {
  for (char &c : s) {
    if (c == ' ' || c == '\t' || c == '$') {
      c = '_';
    }
  }
  return s;
}

struct Change {
  size_t seq;
  uint64_t tUs;
  std::string text; // the value and the identifier, as the dump gives it
};

} // namespace

void WriteVcd(const Timeline &t, std::ostream &out) {
  const size_t regs = t.registers.size();
  const std::string ifId = Id(regs);
  const std::string serviceId = Id(regs + 1);
  const std::string resetId = Id(regs + 2);

  out << "$version cpboot-vp $end\n";
  if (t.droppedAccesses != 0) {
    out << "$comment " << t.droppedAccesses << " register accesses after the first "
        << kMaxTimelineAccesses << " are not shown $end\n";
  }
  if (t.droppedFlagChanges != 0) {
    out << "$comment " << t.droppedFlagChanges << " interrupt-flag changes after the first "
        << kMaxTimelineFlagChanges << " are not shown $end\n";
  }
  out << "$timescale 1ns $end\n$scope module cpboot $end\n";
  for (size_t i = 0; i < regs; ++i) {
    const unsigned width = std::max(1u, t.registers[i].width);
    out << "$var wire " << width << ' ' << Id(i) << ' ' << SignalName(t.registers[i].name)
        << " $end\n";
  }
  out << "$var wire 1 " << ifId << " IF $end\n";
  out << "$var string 1 " << serviceId << " service $end\n";
  out << "$var wire 1 " << resetId << " reset $end\n";
  out << "$upscope $end\n$enddefinitions $end\n";

  out << "#0\n$dumpvars\n";
  for (size_t i = 0; i < regs; ++i) {
    out << "bx " << Id(i) << '\n';
  }
  out << (t.interruptsAtStart ? '1' : '0') << ifId << '\n';
  out << "sidle " << serviceId << '\n';
  out << '0' << resetId << '\n';
  out << "$end\n";

  std::vector<Change> changes;
  for (const TimelineAccess &a : t.accesses) {
    changes.push_back(
        {a.seq, a.tUs, Binary(a.value, std::max(1u, t.registers[a.reg].width)) + ' ' + Id(a.reg)});
  }
  for (const TimelineFlag &f : t.interruptFlag) {
    changes.push_back({f.seq, f.tUs, (f.enabled ? "1" : "0") + ifId});
  }
  for (const TimelineCall &c : t.calls) {
    changes.push_back({c.startSeq, c.startUs, "s" + SignalName(CallName(c)) + ' ' + serviceId});
    changes.push_back({c.endSeq, c.endUs, "sidle " + serviceId});
  }
  for (const TimelineMarker &m : t.markers) {
    if (m.kind == MarkerKind::Reset) {
      changes.push_back({m.seq, m.tUs, "1" + resetId});
    }
  }
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change &a, const Change &b) { return a.seq < b.seq; });

  uint64_t lastUs = 0;
  uint64_t k = 0;
  uint64_t lastNs = 0;
  bool any = false;
  for (const Change &c : changes) {
    k = c.tUs == lastUs ? k + 1 : 0;
    lastUs = c.tUs;
    // The first change at time 0 follows the initial values a nanosecond later.
    const uint64_t ns = c.tUs * 1000 + std::min(k + 1, kSpreadNs);
    if (!any || ns != lastNs) {
      out << '#' << ns << '\n';
      lastNs = ns;
      any = true;
    }
    out << c.text << '\n';
  }
  out << '#' << std::max(lastNs + 1, t.endUs * 1000 + 1) << '\n';
}

} // namespace vp
