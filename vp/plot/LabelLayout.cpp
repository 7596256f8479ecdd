/*
 * Places labels greedily in one pass over the wishes: a label once placed is never moved for a
 * later one, so the caller's order is the priority. The counts follow in a second pass, when every
 * left edge is final, because the room for " +N" depends on the neighbour to the right.
 */
#include "plot/LabelLayout.h"

#include <algorithm>

namespace vp {

bool Intersects(const LabelBox &a, const LabelBox &b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

namespace {

// Looks only at labels of the same row, so the caller's rows must not overlap vertically if boxes
// are to stay apart. With gap 6 and a label ending at 140, the next may start at 146 but not at
// 145.
bool Free(const std::vector<PlacedLabel> &placed, const LabelBox &b, size_t row, double gap) {
  for (const PlacedLabel &p : placed) {
    if (p.row == row && b.x0 < p.box.x1 + gap && p.box.x0 < b.x1 + gap) {
      return false;
    }
  }
  return true;
}

// Where the UTF-8 character before byte `end` starts.
size_t PreviousCharacter(const std::string &s, size_t end) {
  // Needs `end` to be at least 1, which the loop condition in Elide ensures. Bytes of the form
  // 10xxxxxx continue a character and are stepped over.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
    --i;
  }
  return i;
}

} // namespace

std::string Elide(const std::string &text, double width, const MeasureText &measure) {
  if (measure(text) <= width) {
    return text;
  }
  const std::string dots = "\xE2\x80\xA6"; // …
  std::string s = text;
  while (!s.empty()) {
    s.erase(PreviousCharacter(s, s.size()));
    if (measure(s + dots) <= width) {
      return s + dots;
    }
  }
  return measure(dots) <= width ? dots : std::string();
}

std::vector<PlacedLabel> PlaceLabels(const std::vector<LabelWish> &wishes,
                                     const std::vector<LabelRow> &rows, double minX, double maxX,
                                     double gap, const MeasureText &measure, size_t *leftOut) {
  std::vector<PlacedLabel> placed;
  size_t out = 0;
  for (size_t w = 0; w < wishes.size(); ++w) {
    const LabelWish &wish = wishes[w];
    bool done = false;
    for (size_t row : wish.rows) {
      if (row >= rows.size()) {
        continue;
      }
      for (double left : wish.lefts) {
        // Pulls back a label that would overrun the right edge: with maxX 100 and width 30, a
        // wished left edge of 90 becomes 70. minX takes precedence, so a label wider than the
        // whole range still ends past maxX and is refused below.
        const double x0 = std::max(minX, std::min(left, maxX - wish.width));
        const LabelBox b{x0, rows[row].top, x0 + wish.width, rows[row].top + rows[row].height};
        if (b.x1 <= maxX + 0.01 && Free(placed, b, row, gap)) {
          placed.push_back(PlacedLabel{wish.text, b, w, row, 0});
          done = true;
          break;
        }
      }
      if (done) {
        break;
      }
    }
    if (done) {
      continue;
    }
    ++out;
    if (!wish.countWhenLeftOut) {
      continue;
    }
    // Counted on the last label placed in one of its rows.
    for (auto p = placed.rbegin(); p != placed.rend(); ++p) {
      if (std::find(wish.rows.begin(), wish.rows.end(), p->row) != wish.rows.end()) {
        ++p->leftOut;
        break;
      }
    }
  }
  // The counts, each within the room its label has up to the next one in its row.
  for (PlacedLabel &p : placed) {
    if (p.leftOut == 0) {
      continue;
    }
    double room = maxX;
    for (const PlacedLabel &q : placed) {
      if (q.row == p.row && q.box.x0 >= p.box.x1) {
        room = std::min(room, q.box.x0 - gap);
      }
    }
    const std::string count = " +" + std::to_string(p.leftOut);
    const std::string text =
        Elide(wishes[p.wish].text, room - p.box.x0 - measure(count), measure) + count;
    // When not even the count fits, the label keeps its text and box, and only leftOut records the
    // number.
    if (measure(text) <= room - p.box.x0) {
      p.text = text;
      p.box.x1 = p.box.x0 + measure(text);
    }
  }
  if (leftOut != nullptr) {
    *leftOut = out;
  }
  return placed;
}

} // namespace vp
