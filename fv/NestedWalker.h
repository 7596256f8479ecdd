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
  Holds What = Holds::Nothing;
  Bytes Data;          // the volume, or what an LZMA section unpacks to
  bool InData = false; // the sections lie in Data, not in the buffer of the section
  std::uint64_t Start = 0, End = 0;
  GuidedSection Guided{}; // for a GUID-defined section: its header
};

class NestedWalker {
public:
  explicit NestedWalker(Budget &Run) : Run(Run) {}

  // Opens section S of B, a volume-image or GUID-defined section, one level deeper, and returns
  // what Visit(const OpenedSection &) returns while it is open. A GUID-defined section of an
  // unknown kind is visited as it is (Holds::Nothing), no level deeper. Throws FvError when the
  // level is deeper than kMaxNesting (before anything is unpacked), or when the section cannot
  // be opened (its header, its LZMA stream, the budget of the run).
  template <class Visitor> auto Enter(const Bytes &B, const SectionEntry &S, Visitor &&Visit) {
    OpenedSection Opened = Peek(B, S);
    if (Opened.What == OpenedSection::Holds::Nothing) {
      return std::forward<Visitor>(Visit)(static_cast<const OpenedSection &>(Opened));
    }
    const Level Deeper(Depth);
    Open(B, S, Opened);
    return std::forward<Visitor>(Visit)(static_cast<const OpenedSection &>(Opened));
  }

  // The budget of the run, which every read below takes from.
  Budget &Spent() { return Run; }

private:
  // One more level for as long as it lives.
  class Level {
  public:
    explicit Level(unsigned &Depth);
    ~Level() { --Depth; }
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;

  private:
    unsigned &Depth;
  };

  // What S holds, with the header of a GUID-defined section read; nothing sliced or unpacked.
  static OpenedSection Peek(const Bytes &B, const SectionEntry &S);
  // Fills in O: the volume's bytes, the LZMA section unpacked, or the range of inline sections.
  void Open(const Bytes &B, const SectionEntry &S, OpenedSection &O);

  Budget &Run;
  unsigned Depth = 0;
};

} // namespace fv
