// The way down into nested volumes and sections.
#include "NestedWalker.h"

#include <string>

#include "Layout.h"
#include "Lzma.h"

namespace fv {

// Decides what a volume-image or GUID-defined section holds, then opens it one nesting level
// deeper. peek slices and unpacks nothing, so Level can refuse a ninth level before open does that
// work. Level throws before it increments, because a constructor that throws runs no destructor to
// take the step back.
NestedWalker::Level::Level(unsigned &depth) : depth_(depth) {
  if (depth >= kMaxNesting) {
    throw FvError("sections nest deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  ++depth;
}

OpenedSection NestedWalker::peek(const Bytes &b, const SectionEntry &s) {
  OpenedSection o;
  if (s.type == kSectionVolumeImage) {
    o.what = OpenedSection::Holds::Volume;
    return o;
  }
  if (s.type != kSectionGuidDefined) {
    throw FvError("internal: a section that holds no other is opened");
  }
  o.guided = ReadGuidedSection(b, s);
  if (o.guided.kind != GuidedKind::Unknown) {
    o.what = OpenedSection::Holds::Sections;
  }
  return o;
}

void NestedWalker::open(const Bytes &b, const SectionEntry &s, OpenedSection &o) {
  if (o.what == OpenedSection::Holds::Volume) {
    o.data = Slice(b, s.offset + s.headerSize, s.size - s.headerSize, "a volume image section");
  } else if (o.guided.kind == GuidedKind::Lzma) {
    o.data = LzmaUnpack(
        Slice(b, s.offset + o.guided.dataOffset, s.size - o.guided.dataOffset, "an LZMA section"),
        run_);
    o.inData = true;
    o.start = 0;
    o.end = o.data.size();
  } else {
    // Inline sections stay in b: data remains empty, inData stays false, and start and end are
    // offsets in b.
    o.start = s.offset + o.guided.dataOffset;
    o.end = s.offset + s.size;
  }
}

} // namespace fv
