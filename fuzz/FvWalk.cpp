/*
 * Gathers a firmware image's volumes depth first. ReachableVolumes finds those that lie in the
 * image itself; WalkVolume records each one and passes the bodies of its files to WalkSections,
 * which opens nested sections and calls back into either function. One walker and one budget serve
 * the whole recursion. A volume is recorded before its contents are walked, so it comes before the
 * volumes inside it.
 */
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
  for (const fv::SectionEntry &s : fv::ReadSections(b, start, end, walker.spent())) {
    if (s.type != fv::kSectionVolumeImage && s.type != fv::kSectionGuidDefined) {
      continue;
    }
    walker.enter(b, s, [&](const fv::OpenedSection &o) {
      switch (o.what) {
      case fv::OpenedSection::Holds::Volume:
        WalkVolume(o.data, std::nullopt, walker, out);
        break;
      case fv::OpenedSection::Holds::Sections:
        // The offsets index either the opened section's own data or the buffer already being
        // walked, so the buffer must be chosen together with them.
        WalkSections(o.inData ? o.data : b, o.start, o.end, walker, out);
        break;
      case fv::OpenedSection::Holds::Nothing:
        break;
      }
    });
  }
}

void WalkVolume(const fv::Bytes &fv, std::optional<std::uint64_t> flash, fv::NestedWalker &walker,
                std::vector<ReachedVolume> &out) {
  const fv::VolumeInfo v = fv::ReadVolume(fv, walker.spent());
  out.push_back({fv, flash});
  if (!v.ffs) {
    return;
  }
  for (const fv::FileEntry &f : v.files) {
    if (f.type != fv::kFileTypeRaw && f.type != fv::kFileTypePad) {
      WalkSections(fv, f.offset + f.headerSize, f.offset + f.size, walker, out);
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
    // The image's last byte sits just below 4 GiB: in an 8 MiB image, offset 0x20000 becomes
    // 0xFF820000. A larger image would wrap the subtraction, so it gets no address.
    if (image.size() <= 0x100000000ull) {
      flash = 0x100000000ull - image.size() + s.offset;
    }
    WalkVolume(fv::Slice(image, s.offset, s.length, "a volume"), flash, walker, out);
  }
  return out;
}

} // namespace cpboot_fuzz
