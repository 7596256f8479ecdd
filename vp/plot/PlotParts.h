// What the plot's layout and its painter share: sizes, colours, and the geometry of calls and of
// register value bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plot/TimelinePlot.h"

namespace vp::plot {

constexpr int kWidth = 1200;
constexpr double kLabelColumn = 200;
constexpr double kRightMargin = 24;
constexpr double kFontSize = 11;
constexpr double kTitleSize = 13;
constexpr double kTextHeight = 13; // a row of text
constexpr double kCallBarHeight = 20;
constexpr size_t kCallLabelRows = 3; // rows below the calls' bars for the names of short calls
constexpr double kLaneHeight = 34;
constexpr size_t kMarkerRows = 3;
constexpr double kFlagHeight = 12; // the markers' flags, above their labels
constexpr double kLaneGap = 8;
constexpr size_t kMaxRegisterLanes = 32; // more would not be readable anyway

constexpr PlotRgb kBackground{1, 1, 1};
constexpr PlotRgb kLaneBackground{0.95, 0.95, 0.96};
constexpr PlotRgb kInk{0.15, 0.15, 0.18};
constexpr PlotRgb kStallFill{0.55, 0.62, 0.72};

// `v` in upper-case hex digits, no prefix.
std::string Hex(uint64_t v);
// A call's name and its result ("NotifyMemoryReady = EFI_SUCCESS"), or that it did not return.
std::string CallLabel(const TimelineCall &c);

PlotRgb MarkerColour(MarkerKind kind);
// The fill of the k-th distinct value of a register lane (no green, red or grey: those are the
// calls' outcomes).
PlotRgb ValueColour(size_t k);

// The registers with a lane, the first kMaxRegisterLanes: those polled; in a run where no time
// passes (nothing is polled), those written, so that the order of the writes shows.
std::vector<size_t> RegisterLanes(const Timeline &t);

// A call's bar, at least 3 pixels wide.
struct CallBar {
  double x0 = 0, x1 = 0;
};
CallBar BarOf(const TimelineCall &call, const PlotScale &scale);

// A band of a register lane: a run of equal values, from the access that showed it to the next
// that showed another (the last one to the end of its call). Runs that fall within the pixel of
// the band before are shown by that band.
struct ValueBand {
  double x0 = 0, x1 = 0;
  uint32_t value = 0;
  size_t colour = 0; // the value's place among the register's distinct values
  double next = 0;   // where the next band starts (the axis's end for the last)
};
std::vector<ValueBand> BandsOf(const Timeline &t, const TimelineRegister &r,
                               const PlotScale &scale);

} // namespace vp::plot
