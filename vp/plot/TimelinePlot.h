// A picture of a run's timeline, drawn with cairo: a lane for the calls, one for the Stalls, one
// for each polled register with its values, and one for the markers (the doorbell exchange, the
// memory-ready message, waits that ran to their limit, a reset, a fault), over a time axis in
// virtual microseconds.
#pragma once

#include <string>
#include <vector>

#include "hostio/OutputFile.h"
#include "timeline/Timeline.h"

namespace vp {

enum class PlotFormat { Png, Svg };

struct PlotLane {
  std::string name;
  double top = 0; // pixels from the top of the picture
  double bottom = 0;
};

struct PlotLayout {
  int width = 0;
  int height = 0;
  double left = 0; // where the time axis starts and ends, in pixels
  double right = 0;
  std::vector<PlotLane> lanes; // top to bottom: calls, Stalls, the polled registers, markers
};

// Where everything goes for `timeline` (the size of the picture and its lanes).
PlotLayout LayOutPlot(const Timeline &timeline);

// Draws the picture into `out` as PNG or SVG, `title` above it; the caller commits `out`. What
// falls on one pixel is drawn once (Stalls, the ticks of accesses, runs of values), so the
// picture's size does not grow with the length of the run. RunError when it cannot be drawn or
// written.
void WritePlot(const Timeline &timeline, const std::string &title, PlotFormat format,
               hostio::OutputFile &out);

} // namespace vp
