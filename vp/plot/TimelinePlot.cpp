// WritePlot: the picture that LayOutPlot lays out, drawn with cairo; for SVG, the texts written
// as <text> elements beside cairo's shapes.
#include "plot/TimelinePlot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <cairo-svg.h>
#include <cairo.h>

#include "common/Errors.h"
#include "plot/PlotParts.h"

namespace vp {

namespace {

using namespace plot;

// Text as XML character data.
std::string XmlText(const std::string &s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

std::string SvgColour(const PlotRgb &c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", static_cast<unsigned>(std::lround(c.r * 255)),
                static_cast<unsigned>(std::lround(c.g * 255)),
                static_cast<unsigned>(std::lround(c.b * 255)));
  return buf;
}

// The baseline of a text whose box starts at `top`.
double Baseline(const PlotText &t) {
  return t.box.y0 + t.size - 1;
}

class Painter {
public:
  Painter(cairo_t *cr, const Timeline &t, const PlotLayout &l, bool textAsPaths)
      : cr_(cr), t_(t), l_(l), s_(l.scale), textAsPaths_(textAsPaths) {
    cairo_select_font_face(cr_, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }

  void draw() {
    box(0, 0, l_.width, l_.height, kBackground);
    for (const PlotLane &lane : l_.lanes) {
      box(l_.left, lane.top, l_.right, lane.bottom, kLaneBackground);
    }
    for (const PlotSwatch &sw : l_.legend) {
      if (sw.flag) {
        flag(sw.box.x0 + 2, sw.box.y0, sw.colour);
      } else {
        box(sw.box.x0, sw.box.y0, sw.box.x1, sw.box.y1, sw.colour);
      }
    }
    calls(l_.lanes[0]);
    stalls(l_.lanes[1]);
    const std::vector<size_t> regs = RegisterLanes(t_);
    for (size_t i = 0; i < regs.size(); ++i) {
      values(l_.lanes[2 + i], t_.registers[regs[i]]);
    }
    markers(l_.lanes.back());
    axis();
    details();
    if (textAsPaths_) {
      for (const PlotText &text : l_.texts) {
        if (text.ground) {
          box(text.box.x0 - 2, text.box.y0, text.box.x1 + 2, text.box.y1, kBackground);
        }
        colour(text.colour);
        cairo_set_font_size(cr_, text.size);
        cairo_move_to(cr_, text.box.x0, Baseline(text));
        cairo_show_text(cr_, text.text.c_str());
      }
    } else {
      for (const PlotText &text : l_.texts) {
        if (text.ground) {
          box(text.box.x0 - 2, text.box.y0, text.box.x1 + 2, text.box.y1, kBackground);
        }
      }
    }
  }

private:
  void colour(const PlotRgb &c, double alpha = 1) {
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, alpha);
  }

  void box(double x0, double y0, double x1, double y1, const PlotRgb &c) {
    colour(c);
    cairo_rectangle(cr_, x0, y0, std::max(x1 - x0, 2.0), y1 - y0);
    cairo_fill(cr_);
  }

  void line(double x0, double y0, double x1, double y1, const PlotRgb &c, double alpha = 1) {
    colour(c, alpha);
    cairo_set_line_width(cr_, 1);
    cairo_move_to(cr_, x0, y0);
    cairo_line_to(cr_, x1, y1);
    cairo_stroke(cr_);
  }

  // A flag on its pole at `x`, pointing right (left when `left`).
  void flag(double x, double top, const PlotRgb &c, bool left = false) {
    colour(c);
    cairo_move_to(cr_, x, top);
    cairo_line_to(cr_, left ? x - 7 : x + 7, top + 4);
    cairo_line_to(cr_, x, top + 8);
    cairo_close_path(cr_);
    cairo_fill(cr_);
  }

  // A bar per call, coloured by what its result means, with a white edge where it starts so that
  // calls that follow each other stay apart; a line from a short call's bar to its label below.
  void calls(const PlotLane &lane) {
    const double top = lane.top + 3;
    const double bottom = top + kCallBarHeight;
    for (const TimelineCall &c : t_.calls) {
      const CallBar bar = BarOf(c, s_);
      box(bar.x0, top, bar.x1, bottom, OutcomeColour(OutcomeOf(c)));
      if (bar.x1 - bar.x0 >= 6) { // an edge where a call starts, for bars wide enough to show it
        line(std::round(bar.x0) + 0.5, top, std::round(bar.x0) + 0.5, bottom, kBackground, 0.8);
      }
    }
    // A line from a short call's bar down to its label, unless a label on a row between them
    // is in the way.
    for (const PlotText &text : l_.texts) {
      if (text.role != PlotTextRole::Call || text.anchorX < 0) {
        continue;
      }
      const double x = std::round(text.anchorX) + 0.5;
      const bool blocked = std::any_of(l_.texts.begin(), l_.texts.end(), [&](const PlotText &o) {
        return o.role == PlotTextRole::Call && o.box.y0 < text.box.y0 && o.box.y1 > bottom &&
               o.box.x0 <= x && x <= o.box.x1;
      });
      if (!blocked) {
        line(x, bottom, x, text.box.y0 + 3, text.colour, 0.7);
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
    for (const TimelineStall &st : t_.stalls) {
      const double a = s_.x(st.startUs, st.seq);
      const double end = s_.x(st.startUs + st.us, st.seq);
      const double b = std::max(end, a + 2);
      const bool narrow = end - a < kNarrow;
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

  // The register's value bands, and a tick at every access (one a pixel).
  void values(const PlotLane &lane, const TimelineRegister &r) {
    for (const ValueBand &b : BandsOf(t_, r, s_)) {
      box(b.x0, lane.top + 4, b.x1, lane.bottom - 8, ValueColour(b.colour));
    }
    colour(kInk, 0.6);
    cairo_set_line_width(cr_, 1);
    double lastTick = -1;
    for (const TimelineValue &a : r.values) {
      const double tx = std::round(s_.x(a.tUs, a.seq)) + 0.5;
      if (tx != lastTick) {
        cairo_move_to(cr_, tx, lane.bottom - 7);
        cairo_line_to(cr_, tx, lane.bottom - 2);
        lastTick = tx;
      }
    }
    cairo_stroke(cr_);
  }

  // A flag in the markers' lane for each marker, markers of one kind within a few pixels sharing
  // one (as their labels do), and a line across every lane for a flag that stands apart from the
  // others; where flags crowd, their lines stay within the markers' lane, so that they do not
  // cover the lanes above.
  void markers(const PlotLane &lane) {
    struct Flag {
      double x;
      MarkerKind kind;
    };
    std::vector<Flag> flags;
    const auto &ms = t_.markers;
    for (size_t i = 0; i < ms.size();) {
      const double mx = std::round(s_.x(ms[i].tUs, ms[i].seq)) + 0.5;
      size_t same = 1;
      while (i + same < ms.size() && ms[i + same].kind == ms[i].kind &&
             s_.x(ms[i + same].tUs, ms[i + same].seq) - mx < 4) {
        ++same;
      }
      flags.push_back({mx, ms[i].kind});
      i += same;
    }
    constexpr double kApart = 8;
    for (size_t i = 0; i < flags.size(); ++i) {
      const bool apart = (i == 0 || flags[i].x - flags[i - 1].x >= kApart) &&
                         (i + 1 == flags.size() || flags[i + 1].x - flags[i].x >= kApart);
      const PlotRgb c = MarkerColour(flags[i].kind);
      line(flags[i].x, apart ? l_.lanes.front().top : lane.top, flags[i].x, lane.bottom, c,
           apart ? 0.55 : 0.25);
      flag(flags[i].x, lane.top + 2, c, flags[i].x + 7 > l_.right);
    }
  }

  void axis() {
    const double y = l_.axisY;
    line(l_.left, y + 0.5, l_.right, y + 0.5, kInk);
    for (const PlotText &text : l_.texts) {
      if (text.role == PlotTextRole::Axis && text.box.x0 >= l_.left - 40 &&
          text.box.y0 < y + 8 + kTextHeight) {
        const double tx = std::round((text.box.x0 + text.box.x1) / 2) + 0.5;
        line(tx, y, tx, y + 5, kInk);
      }
    }
    for (const PlotDetail &d : l_.details) { // each strip's instant
      const double x = std::round(d.axisX) + 0.5;
      colour({0.85, 0.35, 0.05});
      cairo_move_to(cr_, x, y + 1);
      cairo_line_to(cr_, x - 4, y + 8);
      cairo_line_to(cr_, x + 4, y + 8);
      cairo_close_path(cr_);
      cairo_fill(cr_);
    }
  }

  // Each strip on a light ground, joined to its instant on the axis by its letter's colour.
  void details() {
    for (const PlotDetail &d : l_.details) {
      box(6, d.top, l_.width - 6, d.bottom, {0.97, 0.95, 0.92});
      const double x = std::round(d.axisX) + 0.5;
      line(x, l_.lanes.front().top, x, l_.axisY, {0.85, 0.35, 0.05}, 0.35);
    }
  }

  cairo_t *cr_;
  const Timeline &t_;
  const PlotLayout &l_;
  const PlotScale &s_;
  bool textAsPaths_;
};

// cairo's output into a string.
cairo_status_t Append(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The layout's texts as SVG <text> elements, before the document's end.
void AddSvgText(std::string &svg, const PlotLayout &l) {
  std::string texts = "<g font-family=\"DejaVu Sans, Verdana, sans-serif\">\n";
  for (const PlotText &t : l.texts) {
    char head[160];
    std::snprintf(head, sizeof head, "<text x=\"%.2f\" y=\"%.2f\" font-size=\"%g\" fill=\"%s\">",
                  t.box.x0, Baseline(t), t.size, SvgColour(t.colour).c_str());
    texts += head + XmlText(t.text) + "</text>\n";
  }
  texts += "</g>\n";
  const size_t end = svg.rfind("</svg>");
  svg.insert(end == std::string::npos ? svg.size() : end, texts);
}

} // namespace

void WritePlot(const Timeline &t, const std::string &title, PlotFormat format,
               support::OutputFile &out) {
  const PlotLayout l = LayOutPlot(t, title);
  const std::string path = support::PrintablePath(out.path());
  std::string svg;
  using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  Surface surface(format == PlotFormat::Png
                      ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height)
                      : cairo_svg_surface_create_for_stream(Append, &svg, l.width, l.height),
                  &cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw RunError("cannot draw " + path + ": " +
                   cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  cairo_t *cr = cairo_create(surface.get());
  Painter(cr, t, l, format == PlotFormat::Png).draw();
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_status_t written = CAIRO_STATUS_SUCCESS;
  if (format == PlotFormat::Png) {
    written = cairo_surface_write_to_png_stream(
        surface.get(),
        [](void *closure, const unsigned char *data, unsigned int length) {
          auto *o = static_cast<support::OutputFile *>(closure);
          return std::fwrite(data, 1, length, o->stream()) == length ? CAIRO_STATUS_SUCCESS
                                                                     : CAIRO_STATUS_WRITE_ERROR;
        },
        &out);
  } else {
    cairo_surface_finish(surface.get());
    written = cairo_surface_status(surface.get());
    if (written == CAIRO_STATUS_SUCCESS) {
      AddSvgText(svg, l);
      if (std::fwrite(svg.data(), 1, svg.size(), out.stream()) != svg.size()) {
        written = CAIRO_STATUS_WRITE_ERROR;
      }
    }
  }
  if (drawn != CAIRO_STATUS_SUCCESS || written != CAIRO_STATUS_SUCCESS) {
    throw RunError("cannot write " + path + ": " +
                   cairo_status_to_string(drawn != CAIRO_STATUS_SUCCESS ? drawn : written));
  }
}

} // namespace vp
