// A picture of a run's timeline, drawn with cairo: a legend, a lane for the calls, one for the
// Stalls, one for each polled register with its values, one for the markers (the doorbell
// exchange, the memory-ready message, waits that ran to their limit, a reset, a fault), a time
// axis in virtual microseconds, and below it a detail strip for each instant that holds many
// events, listing them in the order they happened. A run in which no virtual time passes (no
// Stall) is laid out along the order of its events instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plot/LabelLayout.h"
#include "support/OutputFile.h"
#include "timeline/Timeline.h"

namespace vp {

enum class PlotFormat { Png, Svg };

struct PlotRgb {
  double r = 0, g = 0, b = 0;
};

// The fill of a call's bar: by what its result means (success green, error red, ...).
PlotRgb OutcomeColour(CallOutcome outcome);
// What the legend calls an outcome ("EFI_SUCCESS", "error status", ...).
const char *OutcomeLegend(CallOutcome outcome);

struct PlotLane {
  std::string name;
  double top = 0; // pixels from the top of the picture
  double bottom = 0;
};

enum class PlotTextRole { Title, Legend, LaneName, Call, Value, Marker, Axis, Detail };

// A text of the picture, where it is drawn: every text comes from here, so that the boxes of
// the layout are what the picture shows.
struct PlotText {
  std::string text;
  LabelBox box; // left, top, right, bottom of the text
  PlotRgb colour;
  PlotTextRole role = PlotTextRole::Title;
  double size = 11;    // font size in pixels
  bool ground = false; // on a white ground (a label over bands of other values)
  double anchorX = -1; // a call's label below its bar: where the bar is (a line joins them)
};

// A coloured sample in the legend: a box, or a marker's flag.
struct PlotSwatch {
  LabelBox box;
  PlotRgb colour;
  bool flag = false;
};

// A strip below the axis for one instant with many events.
struct PlotDetail {
  uint64_t tUs = 0;
  size_t events = 0;  // at that instant
  std::string letter; // the strip's letter, also on the axis at the instant
  double axisX = 0;   // where the instant is on the axis
  double top = 0;
  double bottom = 0;
};

// Where things go horizontally: by virtual time, or, when none passed, by the place in the trace.
struct PlotScale {
  double left = 0;
  double right = 0;
  bool bySequence = false;
  double span = 1;     // microseconds (by time) or trace places (by sequence) across the axis
  size_t firstSeq = 0; // by sequence: the place at the left edge
  double x(uint64_t us, size_t seq) const;
};

struct PlotLayout {
  int width = 0;
  int height = 0;
  double left = 0; // where the axis starts and ends, in pixels
  double right = 0;
  PlotScale scale;
  std::vector<PlotLane> lanes; // top to bottom: calls, Stalls, the polled registers, markers
  double axisY = 0;
  std::vector<PlotText> texts;
  std::vector<PlotSwatch> legend;
  std::vector<PlotDetail> details;
};

// Where everything goes for `timeline` with `title` above it: the size of the picture, its lanes,
// every text (placed so that no two boxes intersect) and the legend.
PlotLayout LayOutPlot(const Timeline &timeline, const std::string &title = "");

// Draws the picture into `out` as PNG or SVG; the caller commits `out`. The SVG holds its texts
// as <text> elements. What falls on one pixel is drawn once (Stalls, the ticks of accesses, runs
// of values), so the picture's size does not grow with the length of the run. RunError when it
// cannot be drawn or written.
void WritePlot(const Timeline &timeline, const std::string &title, PlotFormat format,
               support::OutputFile &out);

} // namespace vp
