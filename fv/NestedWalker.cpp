// The way down into nested volumes and sections.
#include "NestedWalker.h"

#include <string>

#include "Layout.h"
#include "Lzma.h"

namespace fv {

NestedWalker::Level::Level(unsigned &Depth) : Depth(Depth) {
  if (Depth >= kMaxNesting) {
    throw FvError("sections nest deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  ++Depth;
}

OpenedSection NestedWalker::Peek(const Bytes &B, const SectionEntry &S) {
  OpenedSection O;
  if (S.Type == kSectionVolumeImage) {
    O.What = OpenedSection::Holds::Volume;
    return O;
  }
  if (S.Type != kSectionGuidDefined) {
    throw FvError("internal: a section that holds no other is opened");
  }
  O.Guided = ReadGuidedSection(B, S);
  if (O.Guided.Kind != GuidedKind::Unknown) {
    O.What = OpenedSection::Holds::Sections;
  }
  return O;
}

void NestedWalker::Open(const Bytes &B, const SectionEntry &S, OpenedSection &O) {
  if (O.What == OpenedSection::Holds::Volume) {
    O.Data = Slice(B, S.Offset + S.HeaderSize, S.Size - S.HeaderSize, "a volume image section");
  } else if (O.Guided.Kind == GuidedKind::Lzma) {
    O.Data = LzmaUnpack(
        Slice(B, S.Offset + O.Guided.DataOffset, S.Size - O.Guided.DataOffset, "an LZMA section"),
        Run);
    O.InData = true;
    O.Start = 0;
    O.End = O.Data.size();
  } else {
    O.Start = S.Offset + O.Guided.DataOffset;
    O.End = S.Offset + S.Size;
  }
}

} // namespace fv
