// The instants of a run that hold so many events that the plot gives them a detail strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "timeline/Timeline.h"

namespace vp::plot {

// An instant holds this many events or more: it gets a detail strip.
constexpr size_t kDetailEvents = 8;
constexpr size_t kMaxDetails = 2;

// An event at one instant, for the detail strips.
struct InstantEvent {
  size_t seq;
  std::string text;
};

// The events of the instants that hold at least kDetailEvents, the kMaxDetails fullest, in
// time order; each instant's events in the order they happened.
std::vector<std::pair<uint64_t, std::vector<InstantEvent>>> BusyInstants(const Timeline &t);

} // namespace vp::plot
