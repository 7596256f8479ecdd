#include "FvWalk.h"

#include "ImageScan.h"
#include "Layout.h"
#include "NestedWalker.h"
#include "Sections.h"
#include "Volume.h"

namespace cpboot_fuzz {

namespace {

// Through cpboot-fv's own walker, so with its depth limit: what is deeper, the tool refuses.
void WalkVolume(const fv::Bytes &Fv, std::optional<std::uint64_t> Flash, fv::NestedWalker &Walker,
                std::vector<ReachedVolume> &Out);

void WalkSections(const fv::Bytes &B, std::uint64_t Start, std::uint64_t End,
                  fv::NestedWalker &Walker, std::vector<ReachedVolume> &Out) {
  for (const fv::SectionEntry &S : fv::ReadSections(B, Start, End, Walker.Spent())) {
    if (S.Type != fv::kSectionVolumeImage && S.Type != fv::kSectionGuidDefined) {
      continue;
    }
    Walker.Enter(B, S, [&](const fv::OpenedSection &O) {
      switch (O.What) {
      case fv::OpenedSection::Holds::Volume:
        WalkVolume(O.Data, std::nullopt, Walker, Out);
        break;
      case fv::OpenedSection::Holds::Sections:
        WalkSections(O.InData ? O.Data : B, O.Start, O.End, Walker, Out);
        break;
      case fv::OpenedSection::Holds::Nothing:
        break;
      }
    });
  }
}

void WalkVolume(const fv::Bytes &Fv, std::optional<std::uint64_t> Flash, fv::NestedWalker &Walker,
                std::vector<ReachedVolume> &Out) {
  const fv::VolumeInfo V = fv::ReadVolume(Fv, Walker.Spent());
  Out.push_back({Fv, Flash});
  if (!V.Ffs) {
    return;
  }
  for (const fv::FileEntry &F : V.Files) {
    if (F.Type != fv::kFileTypeRaw && F.Type != fv::kFileTypePad) {
      WalkSections(Fv, F.Offset + F.HeaderSize, F.Offset + F.Size, Walker, Out);
    }
  }
}

} // namespace

std::vector<ReachedVolume> ReachableVolumes(const fv::Bytes &Image) {
  fv::Budget Run;
  fv::NestedWalker Walker(Run);
  std::vector<ReachedVolume> Out;
  for (const fv::VolumeSpan &S : fv::FindVolumes(Image)) {
    std::optional<std::uint64_t> Flash;
    if (Image.size() <= 0x100000000ull) {
      Flash = 0x100000000ull - Image.size() + S.Offset;
    }
    WalkVolume(fv::Slice(Image, S.Offset, S.Length, "a volume"), Flash, Walker, Out);
  }
  return Out;
}

} // namespace cpboot_fuzz
