/*
 * Turns calls and register accesses into labels, fill colours and pixel spans. PlotScale::x maps a
 * time or a trace place to a horizontal position; BarOf and BandsOf pass both ends of a span
 * through it, then widen what would be too thin to see. The painter pairs the indices from
 * RegisterLanes with the layout's lanes by position, and hands each band's colour index to
 * ValueColour. No state is kept between calls.
 */
#include "plot/PlotParts.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vp::plot {

std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string CallLabel(const TimelineCall &c) {
  return std::string(CallName(c)) +
         (c.returned ? " = " + CallResultText(c) : std::string(" (did not return)"));
}

PlotRgb MarkerColour(MarkerKind k) {
  switch (k) {
  case MarkerKind::Doorbell:
    return {0.13, 0.40, 0.85};
  case MarkerKind::Message:
    return {0.10, 0.55, 0.45};
  case MarkerKind::Timeout:
    return {0.90, 0.50, 0.05};
  case MarkerKind::Reset:
    return {0.85, 0.10, 0.10};
  case MarkerKind::Fault:
    return {0.70, 0.10, 0.70};
  }
  return plot::kInk;
}

PlotRgb ValueColour(size_t k) {
  static constexpr PlotRgb kValues[] = {{0.38, 0.50, 0.72}, {0.58, 0.44, 0.74}, {0.16, 0.58, 0.64},
                                        {0.62, 0.46, 0.28}, {0.78, 0.42, 0.62}, {0.30, 0.36, 0.55},
                                        {0.50, 0.60, 0.20}, {0.45, 0.30, 0.50}};
  // Eight colours, then they repeat: k = 8 gets the first one again.
  return kValues[k % std::size(kValues)];
}

std::vector<size_t> RegisterLanes(const Timeline &t) {
  std::vector<size_t> out;
  for (size_t i = 0; i < t.registers.size() && out.size() < kMaxRegisterLanes; ++i) {
    if (t.registers[i].polled || (t.endUs == 0 && t.registers[i].writes > 0)) {
      out.push_back(i);
    }
  }
  return out;
}

CallBar BarOf(const TimelineCall &c, const PlotScale &s) {
  const double x0 = s.x(c.startUs, c.startSeq);
  return {x0, std::max(s.x(c.endUs, c.endSeq), x0 + 3)};
}

std::vector<ValueBand> BandsOf(const Timeline &t, const TimelineRegister &r, const PlotScale &s) {
  std::vector<ValueBand> out;
  std::map<uint32_t, size_t> colours;
  const auto &v = r.values;
  double drawnTo = -1; // where the last band ends
  for (size_t i = 0; i < v.size();) {
    size_t j = i + 1;
    while (j < v.size() && v[j].value == v[i].value) {
      ++j;
    }
    // A run is skipped when it ends less than a pixel past the last band: with drawnTo at 300, one
    // ending at 300.5 goes, one ending at 301 stays. The last run has no successor, so it always
    // gets a band.
    if (j < v.size() && s.x(v[j].tUs, v[j].seq) < drawnTo + 1) {
      i = j; // within the pixel of the band before: that one shows it
      continue;
    }
    uint64_t endUs = t.endUs;
    size_t endSeq = v.back().seq;
    if (j < v.size()) {
      endUs = v[j].tUs;
      endSeq = v[j].seq;
    } else if (const TimelineCall *c = t.callAt(v[j - 1].seq)) {
      endUs = c->endUs;
      endSeq = c->endSeq;
    }
    ValueBand b;
    b.value = v[i].value;
    // emplace leaves a known value's index alone, so drawn runs of 5, 7, 5 get 0, 1, 0. Skipped
    // runs use up no index.
    b.colour = colours.emplace(v[i].value, colours.size()).first->second;
    b.x0 = s.x(v[i].tUs, v[i].seq);
    // The minimum width can carry x1 past next; the painter draws bands in order, so the later one
    // covers the overlap.
    b.x1 = std::max(s.x(endUs, endSeq), b.x0 + 2);
    b.next = j < v.size() ? s.x(v[j].tUs, v[j].seq) : s.right;
    drawnTo = b.x1;
    out.push_back(b);
    i = j;
  }
  return out;
}

} // namespace vp::plot

namespace vp {

double PlotScale::x(uint64_t us, size_t seq) const {
  // The subtraction is unsigned, so a place before firstSeq must be caught here; it lands on the
  // left edge.
  const double v = bySequence ? (seq > firstSeq ? static_cast<double>(seq - firstSeq) : 0.0)
                              : static_cast<double>(us);
  // Whatever lies beyond the span is held at the right edge. With left 200, right 1200 and span
  // 50, 10 us gives 400 and 80 us gives 1200.
  return left + (right - left) * std::min(v / span, 1.0);
}

PlotRgb OutcomeColour(CallOutcome o) {
  switch (o) {
  case CallOutcome::Success:
    return {0.24, 0.62, 0.32};
  case CallOutcome::Warning:
    return {0.90, 0.62, 0.10};
  case CallOutcome::Error:
    return {0.82, 0.22, 0.22};
  case CallOutcome::Value:
    return {0.26, 0.50, 0.80};
  case CallOutcome::DidNotReturn:
    return {0.60, 0.60, 0.62};
  }
  return plot::kInk;
}

const char *OutcomeLegend(CallOutcome o) {
  switch (o) {
  case CallOutcome::Success:
    return "EFI_SUCCESS";
  case CallOutcome::Warning:
    return "warning status";
  case CallOutcome::Error:
    return "error status";
  case CallOutcome::Value:
    return "value returned";
  case CallOutcome::DidNotReturn:
    return "did not return";
  }
  return "?";
}

} // namespace vp
