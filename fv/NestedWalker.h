// The way down into nested volumes and sections, shared by `list` and `insert`: a volume-image
// section holds a volume, a GUID-defined section holds sections (inline, or in an LZMA stream
// that is unpacked), and each such section entered is one level more, up to one limit.
#pragma once

#include <cstdint>
#include <utility>

#include "Budget.h"
#include "Bytes.h"
#include "Sections.h"

namespace fv {

// Volumes and GUID-defined sections around the innermost sections followed.
constexpr unsigned kMaxNesting = 8;

// What a volume-image or GUID-defined section holds, opened.
struct OpenedSection {
  enum class Holds {
    Volume,   // Data is the volume
    Sections, // sections in [Start, End) of Data (InData) or of the section's own buffer
    Nothing,  // a GUID-defined section of an unknown kind: its data is not sections yet
  };
  Holds what = Holds::Nothing;
  Bytes data;          // the volume, or what an LZMA section unpacks to
  bool inData = false; // the sections lie in Data, not in the buffer of the section
  std::uint64_t start = 0, end = 0;
  GuidedSection guided{}; // for a GUID-defined section: its header
};

class NestedWalker {
public:
  explicit NestedWalker(Budget &run) : run_(run) {}

  // Opens section S of B, a volume-image or GUID-defined section, one level deeper, and returns
  // what Visit(const OpenedSection &) returns while it is open. A GUID-defined section of an
  // unknown kind is visited as it is (Holds::Nothing), no level deeper. Throws FvError when the
  // level is deeper than kMaxNesting (before anything is unpacked), or when the section cannot
  // be opened (its header, its LZMA stream, the budget of the run).
  template <class Visitor> auto enter(const Bytes &b, const SectionEntry &s, Visitor &&visit) {
    OpenedSection opened = peek(b, s);
    if (opened.what == OpenedSection::Holds::Nothing) {
      return std::forward<Visitor>(visit)(static_cast<const OpenedSection &>(opened));
    }
    const Level deeper(depth_);
    open(b, s, opened);
    return std::forward<Visitor>(visit)(static_cast<const OpenedSection &>(opened));
  }

  // The budget of the run, which every read below takes from.
  Budget &spent() { return run_; }

private:
  // One more level for as long as it lives.
  class Level {
  public:
    explicit Level(unsigned &depth);
    ~Level() { --depth_; }
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;

  private:
    unsigned &depth_;
  };

  // What S holds, with the header of a GUID-defined section read; nothing sliced or unpacked.
  static OpenedSection peek(const Bytes &b, const SectionEntry &s);
  // Fills in O: the volume's bytes, the LZMA section unpacked, or the range of inline sections.
  void open(const Bytes &b, const SectionEntry &s, OpenedSection &o);

  Budget &run_;
  unsigned depth_ = 0;
};

} // namespace fv
