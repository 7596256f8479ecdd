// LayOutPlot: where every lane, band label, call name, marker, tick, legend entry and detail
// strip of the plot goes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include <cairo.h>

#include "common/Printable.h"
#include "plot/BusyInstants.h"
#include "plot/PlotParts.h"
#include "plot/TimelinePlot.h"

namespace vp {

namespace {

using namespace plot;

// Together these cap a detail strip at 3 x 14 = 42 cells; the last cell turns into a summary when
// there are more events.
constexpr size_t kDetailColumns = 3;
constexpr size_t kDetailRows = 14;
constexpr double kGap = 6; // between labels of a row

// Text widths as cairo draws them.
class Measure {
public:
  // Measuring text needs a cairo context, and a context needs a surface, so a 1 x 1 image serves;
  // nothing is drawn on it.
  Measure()
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1), &cairo_surface_destroy),
        cr_(cairo_create(surface_.get()), &cairo_destroy) {
    cairo_select_font_face(cr_.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
  }
  // Sets the size on every call because the context is shared between title and normal text. The
  // advance is used rather than the inked width, so side bearings and trailing spaces count too.
  double operator()(const std::string &s, double size = kFontSize) const {
    cairo_set_font_size(cr_.get(), size);
    cairo_text_extents_t e;
    cairo_text_extents(cr_.get(), s.c_str(), &e);
    return e.x_advance;
  }

private:
  // Declared before cr_, so it is constructed first and destroyed last, after the context that
  // draws on it.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr_;
};

// A tick step of 1, 2 or 5 times a power of ten that gives about `ticks` ticks over `span`.
double TickStep(double span, int ticks) {
  // `span` must be above zero for the logarithm; Layout::scale provides at least 1. For a span of
  // 28 and 8 ticks, raw is 3.5 and p is 1, so the loop passes over 1 and 2 and returns 5.
  const double raw = span / ticks;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= raw) {
      return m * p;
    }
  }
  return 10 * p;
}

// Picks the largest unit that gives a number of at least 1: 200000 becomes "200 ms" and 1000000
// becomes "1 s". Below a millisecond the value stays in us.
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

// Builds the whole layout in its constructor, from top to bottom: each step takes the y where the
// previous one ended. It keeps a reference to the timeline, which must outlive it.
class Layout {
public:
  Layout(const Timeline &t, const std::string &title) : t_(t) {
    l_.width = kWidth;
    l_.left = kLabelColumn;
    l_.right = kWidth - kRightMargin;
    // Has to come before lanes and axis, which turn times into x positions through this scale.
    scale();
    add(Printable(title), 10, 8, kInk, PlotTextRole::Title, kTitleSize);
    double y = legend(30);
    y = lanes(y + 6);
    l_.axisY = y + 6;
    // Must be filled before axis, which puts the letters on the time axis, and details, which
    // draws a strip for each letter.
    busy_ = BusyInstants(t_);
    axis();
    // The axis holds two rows of text, the tick labels and the letters under them; the strips
    // start below both.
    y = l_.axisY + 8 + 2 * kTextHeight + 6;
    details(y);
  }
  // Moves the layout out, so it can be taken only once.
  PlotLayout take() { return std::move(l_); }

private:
  void scale() {
    PlotScale &s = l_.scale;
    s.left = l_.left;
    s.right = l_.right;
    if (t_.endUs > 0) {
      s.span = static_cast<double>(t_.endUs);
      return;
    }
    // No virtual time passed: the events in their order across the axis.
    size_t last = 0;
    // The largest size_t means that no event has been seen yet, so that min works from the first
    // one on.
    size_t first = ~size_t{0};
    for (const TimelineCall &c : t_.calls) {
      first = std::min(first, c.startSeq);
      last = std::max(last, c.endSeq);
    }
    for (const TimelineAccess &a : t_.accesses) {
      first = std::min(first, a.seq);
      last = std::max(last, a.seq);
    }
    for (const TimelineMarker &m : t_.markers) {
      first = std::min(first, m.seq);
      last = std::max(last, m.seq);
    }
    s.bySequence = true;
    s.firstSeq = first == ~size_t{0} ? 0 : first;
    // At least 1, because the span is a divisor in axis. Events from sequence number 12 to 40 give
    // firstSeq 12 and span 28; a single event, or none, gives span 1.
    s.span = static_cast<double>(std::max<size_t>(last > s.firstSeq ? last - s.firstSeq : 0, 1));
  }

  void add(const std::string &text, double x, double top, const PlotRgb &c, PlotTextRole role,
           double size = kFontSize) {
    // Elide returns an empty text when nothing fits; such a label leaves no box behind.
    if (text.empty()) {
      return;
    }
    PlotText p;
    p.text = text;
    // The box is as wide as the text measured at its own size, so the size given here must be the
    // one it is drawn with. Text above the normal size gets a height of its size plus 3.
    p.box = {x, top, x + measure_(text, size), top + (size > kFontSize ? size + 3 : kTextHeight)};
    p.colour = c;
    p.role = role;
    p.size = size;
    l_.texts.push_back(p);
  }

  // The legend from `y` down, wrapped at the picture's right; returns its bottom.
  double legend(double y) {
    struct Item {
      std::string text;
      PlotRgb colour;
      bool swatch;
      bool flag;
    };
    std::vector<Item> items{{"calls, by result:", kInk, false, false}};
    for (CallOutcome o : {CallOutcome::Success, CallOutcome::Warning, CallOutcome::Error,
                          CallOutcome::Value, CallOutcome::DidNotReturn}) {
      items.push_back({OutcomeLegend(o), OutcomeColour(o), true, false});
    }
    items.push_back({"Stall", kStallFill, true, false});
    items.push_back({"markers:", kInk, false, false});
    for (MarkerKind k : {MarkerKind::Doorbell, MarkerKind::Message, MarkerKind::Timeout,
                         MarkerKind::Reset, MarkerKind::Fault}) {
      items.push_back({MarkerKindName(k), MarkerColour(k), true, true});
    }
    items.push_back({"registers: a colour per value (hex), a tick per access", kInk, false, false});
    double x = 10;
    for (const Item &it : items) {
      const double w = measure_(it.text) + (it.swatch ? 16 : 0);
      // Wraps before an item is placed, so a swatch is never parted from its text.
      if (x + w > l_.width - 10) {
        x = 10;
        y += kTextHeight + 4;
      }
      if (it.swatch) {
        l_.legend.push_back({{x, y + 2, x + 11, y + 11}, it.colour, it.flag});
        x += 15;
      }
      add(it.text, x, y, kInk, PlotTextRole::Legend);
      x += measure_(it.text) + 14;
    }
    return y + kTextHeight;
  }

  // Works in two passes: the first stacks the lanes and writes their names, the second fills them.
  // The order of `names` is relied on below: calls first, Stalls second, the registers from index
  // 2, markers last.
  double lanes(double y) {
    std::vector<std::string> names{"calls", "Stalls (" + std::to_string(t_.stallCount) + ")"};
    for (size_t i : RegisterLanes(t_)) {
      names.push_back(t_.registers[i].name);
    }
    names.push_back("markers");
    for (size_t i = 0; i < names.size(); ++i) {
      double h = kLaneHeight;
      if (i == 0) {
        h = 3 + kCallBarHeight + static_cast<double>(kCallLabelRows) * kTextHeight + 3;
      } else if (i + 1 == names.size()) {
        h = kFlagHeight + static_cast<double>(kMarkerRows) * kTextHeight + 4;
      }
      l_.lanes.push_back(PlotLane{names[i], y, y + h});
      // Names start at x 10, so this width leaves another 10 pixels free before the plot area.
      const std::string shown = Elide(Printable(names[i]), kLabelColumn - 20,
                                      [this](const std::string &s) { return measure_(s); });
      add(shown, 10, (2 * y + h) / 2 - kTextHeight / 2, kInk, PlotTextRole::LaneName);
      y += h + kLaneGap;
    }
    // References into l_.lanes are handed out only now, when no further push_back can move its
    // elements.
    calls(l_.lanes[0]);
    const std::vector<size_t> regs = RegisterLanes(t_);
    for (size_t i = 0; i < regs.size(); ++i) {
      // RegisterLanes gives the same order as when the names were pushed, so register i belongs to
      // lane 2 + i.
      values(l_.lanes[2 + i], t_.registers[regs[i]]);
    }
    markers(l_.lanes.back());
    return y - kLaneGap;
  }

  // `styles` runs parallel to `wishes`: PlacedLabel::wish indexes both, so each wish pushed needs
  // exactly one style pushed with it. Text and box come from the placement, the rest from the
  // style.
  void placeAll(const std::vector<LabelWish> &wishes, const std::vector<LabelRow> &rows,
                const std::vector<PlotText> &styles) {
    const auto placed = PlaceLabels(wishes, rows, l_.left, l_.right, kGap,
                                    [this](const std::string &s) { return measure_(s); });
    for (const PlacedLabel &p : placed) {
      PlotText text = styles[p.wish];
      text.text = p.text;
      text.box = p.box;
      l_.texts.push_back(text);
    }
  }

  // A call's name and result inside its bar when they fit, else on a row below it.
  void calls(const PlotLane &lane) {
    const double barTop = lane.top + 3;
    const double rowsTop = barTop + kCallBarHeight + 2;
    std::vector<LabelRow> rows;
    for (size_t r = 0; r < kCallLabelRows; ++r) {
      rows.push_back({rowsTop + static_cast<double>(r) * kTextHeight, kTextHeight});
    }
    std::vector<LabelWish> wishes;
    std::vector<PlotText> styles;
    for (const TimelineCall &c : t_.calls) {
      const CallBar bar = BarOf(c, l_.scale);
      const std::string s = CallLabel(c);
      const double w = measure_(s);
      const PlotRgb fill = OutcomeColour(OutcomeOf(c));
      // Needs 3 pixels of margin on either side: a label of 40 pixels goes inside a bar of 46 or
      // more. It is added directly, as the rows for the others lie below the bar and cannot
      // collide with it.
      if (w + 6 <= bar.x1 - bar.x0) {
        add(s, bar.x0 + 3, barTop + (kCallBarHeight - kTextHeight) / 2, kBackground,
            PlotTextRole::Call);
        continue;
      }
      // Tries to start just right of the bar's left edge, then to end at that edge, in each row in
      // turn. Row numbers beyond the rows supplied are skipped by PlaceLabels.
      wishes.push_back({s, w, {bar.x0 + 2, bar.x0 - w}, {0, 1, 2}, true});
      PlotText style;
      style.colour = {fill.r * 0.7, fill.g * 0.7, fill.b * 0.7};
      style.role = PlotTextRole::Call;
      // Remembers where the call starts, since the label may end up to the side or some rows
      // further down.
      style.anchorX = bar.x0 + 1;
      styles.push_back(style);
    }
    placeAll(wishes, rows, styles);
  }

  // A value inside its band when it fits, else beside it, or before it on a white ground.
  void values(const PlotLane &lane, const TimelineRegister &r) {
    const std::vector<LabelRow> rows{
        {(lane.top + lane.bottom) / 2 - kTextHeight / 2 - 2, kTextHeight}};
    std::vector<LabelWish> wishes;
    std::vector<PlotText> styles;
    for (const ValueBand &b : BandsOf(t_, r, l_.scale)) {
      const std::string s = Hex(b.value);
      const double w = measure_(s);
      LabelWish wish{s, w, {}, {0}, true};
      PlotText style;
      style.role = PlotTextRole::Value;
      if (w + 6 <= b.x1 - b.x0) {
        // Not counted when left out: the band itself is still there in its colour.
        wishes.push_back({s, w, {b.x0 + 3}, {0}, false});
        style.colour = kBackground;
        styles.push_back(style);
        continue;
      }
      const PlotRgb fill = ValueColour(b.colour);
      style.colour = {fill.r * 0.8, fill.g * 0.8, fill.b * 0.8};
      style.ground = true;
      // Both places lie outside the band, over whatever its neighbours show, which is why the text
      // gets a ground.
      wish.lefts = {b.x1 + 3, b.x0 - w - 3};
      wishes.push_back(wish);
      styles.push_back(style);
    }
    placeAll(wishes, rows, styles);
  }

  // Markers of one kind that fall on the same few pixels share a label ("doorbell x4").
  void markers(const PlotLane &lane) {
    std::vector<LabelRow> rows;
    for (size_t r = 0; r < kMarkerRows; ++r) {
      rows.push_back({lane.top + kFlagHeight + static_cast<double>(r) * kTextHeight, kTextHeight});
    }
    std::vector<LabelWish> wishes;
    std::vector<PlotText> styles;
    const auto &ms = t_.markers;
    for (size_t i = 0; i < ms.size();) {
      // Rounded to a pixel and then moved to its centre, as the axis ticks are.
      const double mx = std::round(l_.scale.x(ms[i].tUs, ms[i].seq)) + 0.5;
      size_t same = 1;
      // The distance is taken from the group's first marker, not the previous one, so a long run
      // cannot chain into one label. From mx 100.5, markers at 102 and 104.4 join, and one at
      // 104.6 starts a new group.
      while (i + same < ms.size() && ms[i + same].kind == ms[i].kind &&
             l_.scale.x(ms[i + same].tUs, ms[i + same].seq) - mx < 4) {
        ++same;
      }
      const std::string s =
          same > 1 ? std::string(MarkerKindName(ms[i].kind)) + " x" + std::to_string(same)
                   : Printable(ms[i].label);
      const double w = measure_(s);
      // Prefers the right side of the marker and falls back to the left, where the text ends 4
      // pixels before it.
      wishes.push_back({s, w, {mx + 9, mx - 4 - w}, {0, 1, 2}, true});
      PlotText style;
      style.colour = MarkerColour(ms[i].kind);
      style.role = PlotTextRole::Marker;
      styles.push_back(style);
      i += same;
    }
    placeAll(wishes, rows, styles);
  }

  void axis() {
    const double y = l_.axisY + 8;
    const PlotScale &s = l_.scale;
    std::vector<LabelWish> wishes;
    std::vector<PlotText> styles;
    PlotText style;
    style.colour = kInk;
    style.role = PlotTextRole::Axis;
    // The detail strips' letters first: they win their place.
    for (size_t i = 0; i < busy_.size(); ++i) {
      const std::string letter(1, static_cast<char>('A' + i));
      const double x = s.x(busy_[i].first, busy_[i].second.empty() ? 0 : busy_[i].second[0].seq);
      // Neither letters nor ticks are counted when left out, as a " +1" appended to them would
      // read as part of the letter or the number.
      wishes.push_back({letter, measure_(letter), {x - measure_(letter) / 2}, {1}, false});
      PlotText bold = style;
      bold.colour = {0.85, 0.35, 0.05};
      styles.push_back(bold);
    }
    const double step = TickStep(s.span, 8);
    for (unsigned k = 0;; ++k) {
      const double v = k * step;
      // The tick count follows from the step: a span of 1000000 us gives a step of 200000 and
      // ticks at 0, 200, 400, 600, 800 ms and 1 s.
      if (v > s.span + step / 2) {
        break;
      }
      const double tx = std::round(s.left + (s.right - s.left) * (v / s.span)) + 0.5;
      if (tx > s.right + 1) {
        break;
      }
      // Sequence ticks are relative to firstSeq: with firstSeq 12, the tick at 5 reads "#17".
      const std::string text =
          s.bySequence ? "#" + std::to_string(s.firstSeq + static_cast<size_t>(v)) : TimeLabel(v);
      ticks_.push_back(tx);
      wishes.push_back({text, measure_(text), {tx - measure_(text) / 2}, {0}, false});
      styles.push_back(style);
    }
    placeAll(wishes, {{y, kTextHeight}, {y + kTextHeight, kTextHeight}}, styles);
    add(s.bySequence ? "trace line (no time)" : "virtual time", 10, y, kInk, PlotTextRole::Axis);
  }

  void details(double y) {
    const double cellWidth = (l_.width - 20) / static_cast<double>(kDetailColumns);
    for (size_t i = 0; i < busy_.size(); ++i) {
      const auto &[us, events] = busy_[i];
      PlotDetail d;
      d.tUs = us;
      d.events = events.size();
      // Derived from the index in busy_ just as in axis, so a strip and its mark on the axis carry
      // the same letter.
      d.letter = std::string(1, static_cast<char>('A' + i));
      d.axisX = l_.scale.x(us, events.empty() ? 0 : events[0].seq);
      d.top = y;
      const std::string heading =
          d.letter + "   at " + TimeLabel(static_cast<double>(us)) + ": " +
          std::to_string(events.size()) +
          " events at one instant, in the order they happened (#: the line of the JSON Lines "
          "trace)";
      add(heading, 10, y + 3, kInk, PlotTextRole::Detail);
      const size_t cells = kDetailColumns * kDetailRows;
      // Rounds up, so that the columns fill evenly: 20 events take 7 rows, in columns of 7, 7 and
      // 6.
      const size_t rows =
          std::min(kDetailRows, (events.size() + kDetailColumns - 1) / kDetailColumns);
      // Keeps the strip one row high, and the divisor below above zero, should the list be empty.
      const size_t perColumn = std::max<size_t>(rows, 1);
      for (size_t k = 0; k < events.size() && k < cells; ++k) {
        std::string text = "#" + std::to_string(events[k].seq) + "  " + events[k].text;
        // The summary takes the place of an event, hence the + 1: of 50 events 41 are shown and
        // the last cell says that 9 more follow.
        if (k + 1 == cells && events.size() > cells) {
          text = "... and " + std::to_string(events.size() - cells + 1) +
                 " more (the text trace has them all)";
        }
        // Fills column by column, so the events read downwards in time order.
        const size_t column = k / perColumn;
        const double x = 10 + cellWidth * static_cast<double>(column);
        const double top = y + 20 + kTextHeight * static_cast<double>(k % perColumn);
        add(Elide(text, cellWidth - 12, [this](const std::string &s) { return measure_(s); }), x,
            top, kInk, PlotTextRole::Detail);
      }
      y += 20 + kTextHeight * static_cast<double>(perColumn) + 8;
      d.bottom = y - 4;
      l_.details.push_back(d);
    }
    // Set last, because only now is the lowest strip known; without strips the picture ends just
    // below the axis.
    l_.height = static_cast<int>(std::ceil(y + 4));
  }

  const Timeline &t_;
  PlotLayout l_;
  Measure measure_;
  std::vector<std::pair<uint64_t, std::vector<InstantEvent>>> busy_;
  std::vector<double> ticks_;
};

} // namespace

// The Layout lives only for this expression; its result is moved out before it is destroyed.
PlotLayout LayOutPlot(const Timeline &t, const std::string &title) {
  return Layout(t, title).take();
}

} // namespace vp
