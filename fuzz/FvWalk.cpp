#include "FvWalk.h"

#include "ImageScan.h"
#include "Layout.h"
#include "NestedWalker.h"
#include "Sections.h"
#include "Volume.h"

namespace cpboot_fuzz {

namespace {

// Through cpboot-fv's own walker, so with its depth limit: what is deeper, the tool refuses.
void WalkVolume(const fv::Bytes &fv, std::optional<std::uint64_t> flash, fv::NestedWalker &walker,
                std::vector<ReachedVolume> &out);

void WalkSections(const fv::Bytes &b, std::uint64_t start, std::uint64_t end,
                  fv::NestedWalker &walker, std::vector<ReachedVolume> &out) {
  for (const fv::SectionEntry &s : fv::ReadSections(b, start, end, walker.Spent())) {
    if (s.Type != fv::kSectionVolumeImage && s.Type != fv::kSectionGuidDefined) {
      continue;
    }
    walker.Enter(b, s, [&](const fv::OpenedSection &o) {
      switch (o.What) {
      case fv::OpenedSection::Holds::Volume:
        WalkVolume(o.Data, std::nullopt, walker, out);
        break;
      case fv::OpenedSection::Holds::Sections:
        WalkSections(o.InData ? o.Data : b, o.Start, o.End, walker, out);
        break;
      case fv::OpenedSection::Holds::Nothing:
        break;
      }
    });
  }
}

void WalkVolume(const fv::Bytes &fv, std::optional<std::uint64_t> flash, fv::NestedWalker &walker,
                std::vector<ReachedVolume> &out) {
  const fv::VolumeInfo v = fv::ReadVolume(fv, walker.Spent());
  out.push_back({fv, flash});
  if (!v.Ffs) {
    return;
  }
  for (const fv::FileEntry &f : v.Files) {
    if (f.Type != fv::kFileTypeRaw && f.Type != fv::kFileTypePad) {
      WalkSections(fv, f.Offset + f.HeaderSize, f.Offset + f.Size, walker, out);
    }
  }
}

} // namespace

std::vector<ReachedVolume> ReachableVolumes(const fv::Bytes &image) {
  fv::Budget run;
  fv::NestedWalker walker(run);
  std::vector<ReachedVolume> out;
  for (const fv::VolumeSpan &s : fv::FindVolumes(image)) {
    std::optional<std::uint64_t> flash;
    if (image.size() <= 0x100000000ull) {
      flash = 0x100000000ull - image.size() + s.Offset;
    }
    WalkVolume(fv::Slice(image, s.Offset, s.Length, "a volume"), flash, walker, out);
  }
  return out;
}

} // namespace cpboot_fuzz
