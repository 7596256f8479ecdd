#include "plot/TimelinePlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include <cairo-svg.h>
#include <cairo.h>

#include "common/Errors.h"

namespace vp {

namespace {

constexpr int kWidth = 1200;
constexpr double kLabelColumn = 200;
constexpr double kRightMargin = 24;
constexpr double kTitleHeight = 36;
constexpr double kLaneHeight = 34;
constexpr double kCallLabelRow = 14; // the calls' lane is this much taller, for short calls' names
constexpr double kLaneGap = 8;
constexpr double kAxisHeight = 34;
constexpr size_t kMaxRegisterLanes = 32; // more would not be readable anyway
constexpr double kFontSize = 11;

struct Rgb {
  double r, g, b;
};

// Fills for calls and register values, told apart at a glance.
constexpr Rgb kPalette[] = {{0.26, 0.52, 0.80}, {0.94, 0.55, 0.20}, {0.30, 0.68, 0.36},
                            {0.84, 0.30, 0.30}, {0.58, 0.44, 0.74}, {0.55, 0.37, 0.30},
                            {0.88, 0.47, 0.70}, {0.50, 0.50, 0.50}, {0.74, 0.74, 0.20},
                            {0.20, 0.70, 0.75}};
constexpr Rgb kBackground{1, 1, 1};
constexpr Rgb kLaneBackground{0.95, 0.95, 0.96};
constexpr Rgb kInk{0.15, 0.15, 0.18};
constexpr Rgb kStallFill{0.55, 0.62, 0.72};

Rgb MarkerColour(MarkerKind k) {
  switch (k) {
  case MarkerKind::Doorbell:
    return {0.13, 0.40, 0.85};
  case MarkerKind::Message:
    return {0.10, 0.60, 0.25};
  case MarkerKind::Timeout:
    return {0.95, 0.55, 0.05};
  case MarkerKind::Reset:
    return {0.85, 0.10, 0.10};
  case MarkerKind::Fault:
    return {0.75, 0.10, 0.75};
  }
  return kInk;
}

std::vector<size_t> PolledRegisters(const Timeline &t) {
  std::vector<size_t> out;
  for (size_t i = 0; i < t.registers.size() && out.size() < kMaxRegisterLanes; ++i) {
    if (t.registers[i].polled) {
      out.push_back(i);
    }
  }
  return out;
}

std::string HexValue(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// A tick step of 1, 2 or 5 times a power of ten that gives about `ticks` ticks over `span`.
double TickStep(double span, int ticks) {
  const double raw = span / ticks;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) {
      return m * p;
    }
  }
  return 10 * p;
}

std::string TimeLabel(double us) {
  char buf[32];
  if (us >= 1e6) {
    std::snprintf(buf, sizeof buf, "%g s", us / 1e6);
  } else if (us >= 1e3) {
    std::snprintf(buf, sizeof buf, "%g ms", us / 1e3);
  } else {
    std::snprintf(buf, sizeof buf, "%g us", us);
  }
  return buf;
}

class Painter {
public:
  Painter(cairo_t *cr, const Timeline &t, const PlotLayout &l) : cr_(cr), t_(t), l_(l) {
    span_ = static_cast<double>(std::max<uint64_t>(t.endUs, 1));
    cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, kFontSize);
  }

  double x(uint64_t us) const {
    return l_.left + (l_.right - l_.left) * (static_cast<double>(us) / span_);
  }

  void colour(const Rgb &c, double alpha = 1) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha); }

  void box(double x0, double y0, double x1, double y1, const Rgb &c) {
    colour(c);
    cairo_rectangle(cr_, x0, y0, std::max(x1 - x0, 2.0), y1 - y0);
    cairo_fill(cr_);
  }

  double textWidth(const std::string &s) {
    cairo_text_extents_t e;
    cairo_text_extents(cr_, s.c_str(), &e);
    return e.x_advance;
  }

  void text(double x0, double baseline, const std::string &s, const Rgb &c) {
    colour(c);
    cairo_move_to(cr_, x0, baseline);
    cairo_show_text(cr_, s.c_str());
  }

  // `s` inside [x0, x1] when it fits.
  void label(double x0, double x1, double mid, const std::string &s, const Rgb &c) {
    if (textWidth(s) + 6 <= x1 - x0) {
      text(x0 + 3, mid + kFontSize / 2 - 1, s, c);
    }
  }

  void draw(const std::string &title) {
    box(0, 0, l_.width, l_.height, kBackground);
    cairo_set_font_size(cr_, kFontSize + 2);
    text(10, 22, title, kInk);
    cairo_set_font_size(cr_, kFontSize);
    for (const PlotLane &lane : l_.lanes) {
      box(l_.left, lane.top, l_.right, lane.bottom, kLaneBackground);
      text(10, (lane.top + lane.bottom) / 2 + kFontSize / 2 - 1, lane.name, kInk);
    }
    calls(l_.lanes[0]);
    stalls(l_.lanes[1]);
    const std::vector<size_t> regs = PolledRegisters(t_);
    for (size_t i = 0; i < regs.size(); ++i) {
      values(l_.lanes[2 + i], t_.registers[regs[i]]);
    }
    markers(l_.lanes.back());
    axis();
  }

private:
  // A bar per call with its name and result inside; a call too short for them has them on
  // the row below, where there is room.
  void calls(const PlotLane &lane) {
    std::map<std::string, size_t> colours;
    const double barBottom = lane.bottom - kCallLabelRow;
    double freeFrom = 0; // where the row below is free again
    for (const TimelineCall &c : t_.calls) {
      const size_t k = colours.emplace(CallName(c), colours.size()).first->second;
      const Rgb fill = kPalette[k % std::size(kPalette)];
      const double x0 = x(c.startUs);
      const double x1 = std::max(x(c.endUs), x0 + 3);
      box(x0, lane.top + 3, x1, barBottom, fill);
      std::string s = CallName(c);
      if (c.returned) {
        s += " = " + CallResultText(c);
      }
      if (textWidth(s) + 6 <= x1 - x0) {
        label(x0, x1, (lane.top + barBottom) / 2, s, kBackground);
      } else if (x0 >= freeFrom && x0 + textWidth(s) <= l_.right) {
        colour(fill);
        cairo_move_to(cr_, x0 + 1, barBottom);
        cairo_line_to(cr_, x0 + 1, barBottom + 4);
        cairo_stroke(cr_);
        text(x0 + 3, lane.bottom - 3, s, fill);
        freeFrom = x0 + textWidth(s) + 12;
      }
    }
  }

  // A box per span of Stalls, so that each Stall that is wide enough shows on its own; spans
  // narrower than a few pixels that touch or fall on one pixel share one box, so that a long run
  // draws no more boxes than the lane has pixels.
  void stalls(const PlotLane &lane) {
    constexpr double kNarrow = 3;
    bool open = false;
    bool openNarrow = false;
    double x0 = 0;
    double x1 = 0;
    for (const TimelineStall &s : t_.stalls) {
      const double a = x(s.startUs);
      const double b = std::max(x(s.startUs + s.us), a + 2);
      const bool narrow = x(s.startUs + s.us) - a < kNarrow;
      if (open && openNarrow && narrow && a <= x1 + 1) {
        x1 = std::max(x1, b);
        continue;
      }
      if (open) {
        box(x0, lane.top + 6, x1, lane.bottom - 6, kStallFill);
      }
      open = true;
      openNarrow = narrow;
      x0 = a;
      x1 = b;
    }
    if (open) {
      box(x0, lane.top + 6, x1, lane.bottom - 6, kStallFill);
    }
  }

  // The register's value over time: a band per run of equal values, from the access that
  // showed it to the next that showed another (the last one to the end of its call), and a
  // tick at every access.
  void values(const PlotLane &lane, const TimelineRegister &r) {
    std::map<uint32_t, size_t> colours;
    const auto &v = r.values;
    double drawnTo = -1; // where the last band drawn ends
    for (size_t i = 0; i < v.size();) {
      size_t j = i + 1;
      while (j < v.size() && v[j].value == v[i].value) {
        ++j;
      }
      if (j < v.size() && x(v[j].tUs) < drawnTo + 1) {
        i = j; // within the pixel of the band before: that one shows it
        continue;
      }
      uint64_t end = t_.endUs;
      if (j < v.size()) {
        end = v[j].tUs;
      } else if (const TimelineCall *c = t_.callAt(v[j - 1].seq)) {
        end = c->endUs;
      }
      const size_t k = colours.emplace(v[i].value, colours.size()).first->second;
      const double x0 = x(v[i].tUs);
      const double x1 = std::max(x(end), x0 + 2);
      const Rgb fill = kPalette[(k + 2) % std::size(kPalette)];
      box(x0, lane.top + 4, x1, lane.bottom - 8, fill);
      drawnTo = x1;
      const std::string s = HexValue(v[i].value);
      const double w = textWidth(s);
      const double baseline = (lane.top + lane.bottom) / 2 + kFontSize / 2 - 3;
      const double next = j < v.size() ? x(v[j].tUs) : l_.right;
      if (w + 6 <= x1 - x0) {
        text(x0 + 3, baseline, s, kBackground);
      } else if (x1 + 3 + w <= next) { // a short band: its value beside it
        text(x1 + 3, baseline, s, fill);
      } else { // no room after it either: before it, on a white ground
        box(x0 - w - 5, lane.top + 5, x0 - 1, lane.bottom - 9, kBackground);
        text(x0 - w - 3, baseline, s, fill);
      }
      i = j;
    }
    colour(kInk, 0.6);
    cairo_set_line_width(cr_, 1);
    double lastTick = -1;
    for (const TimelineValue &a : v) {
      const double tx = std::round(x(a.tUs)) + 0.5;
      if (tx != lastTick) { // one tick a pixel
        cairo_move_to(cr_, tx, lane.bottom - 7);
        cairo_line_to(cr_, tx, lane.bottom - 2);
        lastTick = tx;
      }
    }
    cairo_stroke(cr_);
  }

  // A line across every lane and a labelled flag in the markers' lane; markers of one kind
  // that fall on the same few pixels share a flag.
  void markers(const PlotLane &lane) {
    const double top = l_.lanes.front().top;
    double lastX = -100;
    MarkerKind lastKind = MarkerKind::Fault;
    size_t row = 0;
    for (size_t i = 0; i < t_.markers.size(); ++i) {
      const TimelineMarker &m = t_.markers[i];
      const double mx = std::round(x(m.tUs)) + 0.5;
      size_t same = 1;
      while (i + same < t_.markers.size() && t_.markers[i + same].kind == m.kind &&
             x(t_.markers[i + same].tUs) - mx < 4) {
        ++same;
      }
      const Rgb c = MarkerColour(m.kind);
      colour(c, 0.55);
      cairo_set_line_width(cr_, 1);
      cairo_move_to(cr_, mx, top);
      cairo_line_to(cr_, mx, lane.bottom);
      cairo_stroke(cr_);
      colour(c);
      cairo_move_to(cr_, mx, lane.top + 2);
      cairo_line_to(cr_, mx + 7, lane.top + 6);
      cairo_line_to(cr_, mx, lane.top + 10);
      cairo_close_path(cr_);
      cairo_fill(cr_);
      row = mx - lastX < 150 && row == 0 && lastKind != m.kind ? 1 : 0;
      std::string s =
          same > 1 ? std::string(MarkerKindName(m.kind)) + " x" + std::to_string(same) : m.label;
      const double w = textWidth(s);
      const double tx = mx + 9 + w > l_.right ? mx - 4 - w : mx + 9;
      text(tx, lane.top + 12 + static_cast<double>(row * 13), s, c);
      lastX = mx;
      lastKind = m.kind;
      i += same - 1;
    }
  }

  void axis() {
    const double y = l_.lanes.back().bottom + 6;
    colour(kInk);
    cairo_set_line_width(cr_, 1);
    cairo_move_to(cr_, l_.left, y + 0.5);
    cairo_line_to(cr_, l_.right, y + 0.5);
    cairo_stroke(cr_);
    const double step = TickStep(span_, 8);
    for (unsigned k = 0;; ++k) {
      const double us = k * step;
      if (us > span_ + step / 2) {
        break;
      }
      const double tx = std::round(l_.left + (l_.right - l_.left) * (us / span_)) + 0.5;
      if (tx > l_.right + 1) {
        break;
      }
      cairo_move_to(cr_, tx, y);
      cairo_line_to(cr_, tx, y + 5);
      cairo_stroke(cr_);
      const std::string s = TimeLabel(us);
      text(std::min(tx - textWidth(s) / 2, l_.right - textWidth(s)), y + 18, s, kInk);
    }
    text(10, y + 18, "virtual time", kInk);
  }

  cairo_t *cr_;
  const Timeline &t_;
  const PlotLayout &l_;
  double span_ = 1;
};

} // namespace

PlotLayout LayOutPlot(const Timeline &t) {
  PlotLayout l;
  l.width = kWidth;
  l.left = kLabelColumn;
  l.right = kWidth - kRightMargin;
  std::vector<std::string> names{"calls", "Stalls (" + std::to_string(t.stallCount) + ")"};
  for (size_t i : PolledRegisters(t)) {
    names.push_back(t.registers[i].name);
  }
  names.push_back("markers");
  double y = kTitleHeight;
  for (const std::string &n : names) {
    const double h = l.lanes.empty() ? kLaneHeight + kCallLabelRow : kLaneHeight;
    l.lanes.push_back(PlotLane{n, y, y + h});
    y += h + kLaneGap;
  }
  l.height = static_cast<int>(y + kAxisHeight);
  return l;
}

namespace {

// cairo's output into the OutputFile.
cairo_status_t WriteToOutput(void *closure, const unsigned char *data, unsigned int length) {
  auto *out = static_cast<hostio::OutputFile *>(closure);
  return std::fwrite(data, 1, length, out->stream()) == length ? CAIRO_STATUS_SUCCESS
                                                               : CAIRO_STATUS_WRITE_ERROR;
}

} // namespace

void WritePlot(const Timeline &t, const std::string &title, PlotFormat format,
               hostio::OutputFile &out) {
  const PlotLayout l = LayOutPlot(t);
  const std::string path = hostio::PrintablePath(out.path());
  using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  Surface surface(format == PlotFormat::Png
                      ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height)
                      : cairo_svg_surface_create_for_stream(WriteToOutput, &out, l.width, l.height),
                  &cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw RunError("cannot draw " + path + ": " +
                   cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  cairo_t *cr = cairo_create(surface.get());
  Painter(cr, t, l).draw(title);
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_status_t written = CAIRO_STATUS_SUCCESS;
  if (format == PlotFormat::Png) {
    written = cairo_surface_write_to_png_stream(surface.get(), WriteToOutput, &out);
  } else {
    cairo_surface_finish(surface.get());
    written = cairo_surface_status(surface.get());
  }
  if (drawn != CAIRO_STATUS_SUCCESS || written != CAIRO_STATUS_SUCCESS) {
    throw RunError("cannot write " + path + ": " +
                   cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : written));
  }
}

} // namespace vp
