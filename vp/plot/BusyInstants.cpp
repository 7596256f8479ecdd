/*
 * Goes over the timeline twice: the first round only counts events per microsecond, which is
 * enough to pick the busiest instants, and the second gathers the texts of those picked. Reset and
 * fault markers join in the second round but not in the count, so a list can be longer than the
 * number that ranked its instant.
 */
#include "plot/BusyInstants.h"

#include <algorithm>
#include <map>

#include "common/Printable.h"
#include "plot/PlotParts.h"

namespace vp::plot {
namespace {

std::string AccessText(const Timeline &t, const TimelineAccess &a) {
  return std::string(a.write ? "w " : "r ") + t.registers[a.reg].name +
         (a.write ? " <- " : " -> ") + Hex(a.value);
}

} // namespace

// The events of the instants that hold at least kDetailEvents, the kMaxDetails fullest, in
// time order; each instant's events in the order they happened.
std::vector<std::pair<uint64_t, std::vector<InstantEvent>>> BusyInstants(const Timeline &t) {
  std::map<uint64_t, size_t> count;
  for (const TimelineAccess &a : t.accesses) {
    ++count[a.tUs];
  }
  for (const TimelineCall &c : t.calls) {
    ++count[c.startUs];
    count[c.endUs] += c.returned ? 1 : 0;
  }
  for (const TimelineFlag &f : t.interruptFlag) {
    ++count[f.tUs];
  }
  std::vector<std::pair<size_t, uint64_t>> busiest;
  for (const auto &[us, n] : count) {
    if (n >= kDetailEvents) {
      busiest.emplace_back(n, us);
    }
  }
  // The map yields rising times and the sort is stable, so of equally full instants the earlier
  // wins: with 9 events at 5 us, 12 at 20 us and 9 at 40 us, the instants 20 and 5 are kept.
  std::stable_sort(busiest.begin(), busiest.end(),
                   [](const auto &a, const auto &b) { return a.first > b.first; });
  // Without the min, resize could append zero pairs, which would show up as an instant at 0 us.
  busiest.resize(std::min(busiest.size(), kMaxDetails));
  std::sort(busiest.begin(), busiest.end(),
            [](const auto &a, const auto &b) { return a.second < b.second; });
  std::vector<std::pair<uint64_t, std::vector<InstantEvent>>> out;
  for (const auto &b : busiest) {
    const uint64_t us = b.second;
    std::vector<InstantEvent> ev;
    for (const TimelineAccess &a : t.accesses) {
      if (a.tUs == us) {
        ev.push_back({a.seq, AccessText(t, a)});
      }
    }
    for (const TimelineCall &c : t.calls) {
      if (c.startUs == us) {
        ev.push_back({c.startSeq, std::string("call ") + CallName(c)});
      }
      if (c.returned && c.endUs == us) {
        ev.push_back({c.endSeq, "ret " + CallLabel(c)});
      }
    }
    for (const TimelineFlag &f : t.interruptFlag) {
      if (f.tUs == us) {
        ev.push_back({f.seq, f.enabled ? "sti" : "cli"});
      }
    }
    for (const TimelineMarker &m : t.markers) {
      if (m.tUs == us && (m.kind == MarkerKind::Reset || m.kind == MarkerKind::Fault)) {
        ev.push_back({m.seq, Printable(m.label)});
      }
    }
    // The loops above append kind by kind; the sequence number restores one common order.
    std::stable_sort(ev.begin(), ev.end(),
                     [](const InstantEvent &a, const InstantEvent &b) { return a.seq < b.seq; });
    out.emplace_back(us, std::move(ev));
  }
  return out;
}

} // namespace vp::plot
