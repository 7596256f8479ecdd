// Placing the labels of a picture so that none covers another: each label asks for rows and
// left edges it may take, in the order it prefers them, and gets the first that is free; a label
// that finds no free place is left out and counted on the label placed before it in its rows
// ("+3"), so that nothing disappears without a trace.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vp {

struct LabelBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Whether two boxes share any area (touching edges do not count).
bool Intersects(const LabelBox &a, const LabelBox &b);

struct LabelWish {
  std::string text;
  double width = 0;             // of the text, in pixels
  std::vector<double> lefts;    // the left edges it may take, in order of preference
  std::vector<size_t> rows;     // the rows it may take, in order of preference
  bool countWhenLeftOut = true; // counted on the label before it when it finds no place
};

struct LabelRow {
  double top = 0;
  double height = 0;
};

struct PlacedLabel {
  std::string text; // with " +N" when N labels after it found no place
  LabelBox box;
  size_t wish = 0; // its index among the wishes
  size_t row = 0;
  size_t leftOut = 0; // the labels counted on it
};

// The labels of `wishes` placed in `rows`, each within [minX, maxX] and at least `gap` pixels
// from any other in its row. `measure` gives the width of a text (for the counts added). The
// result holds only the labels placed, in the order of the wishes; their boxes never intersect.
// `leftOut` (when not null) gets the number of labels left out.
using MeasureText = std::function<double(const std::string &)>;

std::vector<PlacedLabel> PlaceLabels(const std::vector<LabelWish> &wishes,
                                     const std::vector<LabelRow> &rows, double minX, double maxX,
                                     double gap, const MeasureText &measure,
                                     size_t *leftOut = nullptr);

// The same text shortened with "…" to fit `width` (as `measure` gives widths), or empty when not
// even "…" fits.
std::string Elide(const std::string &text, double width, const MeasureText &measure);

} // namespace vp
