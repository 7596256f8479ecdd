#include "FvWalk.h"

#include "ImageScan.h"
#include "Layout.h"
#include "Lzma.h"
#include "Sections.h"
#include "Volume.h"

namespace cpboot_fuzz {

namespace {

void WalkVolume(const fv::Bytes &Fv, std::optional<std::uint64_t> Flash, fv::Budget &Run,
                std::vector<ReachedVolume> &Out, unsigned Depth);

void WalkSections(const fv::Bytes &B, std::uint64_t Start, std::uint64_t End, fv::Budget &Run,
                  std::vector<ReachedVolume> &Out, unsigned Depth) {
  if (Depth > 16) {
    return;
  }
  for (const fv::SectionEntry &S : fv::ReadSections(B, Start, End, Run)) {
    if (S.Type == fv::kSectionVolumeImage) {
      WalkVolume(fv::Slice(B, S.Offset + S.HeaderSize, S.Size - S.HeaderSize, "a volume"),
                 std::nullopt, Run, Out, Depth + 1);
    } else if (S.Type == fv::kSectionGuidDefined) {
      const fv::GuidedSection G = fv::ReadGuidedSection(B, S);
      if (G.Kind == fv::GuidedKind::Lzma) {
        const fv::Bytes U = fv::LzmaUnpack(
            fv::Slice(B, S.Offset + G.DataOffset, S.Size - G.DataOffset, "LZMA data"), Run);
        WalkSections(U, 0, U.size(), Run, Out, Depth + 1);
      } else if (G.Kind != fv::GuidedKind::Unknown) {
        WalkSections(B, S.Offset + G.DataOffset, S.Offset + S.Size, Run, Out, Depth + 1);
      }
    }
  }
}

void WalkVolume(const fv::Bytes &Fv, std::optional<std::uint64_t> Flash, fv::Budget &Run,
                std::vector<ReachedVolume> &Out, unsigned Depth) {
  const fv::VolumeInfo V = fv::ReadVolume(Fv, Run);
  Out.push_back({Fv, Flash});
  if (!V.Ffs) {
    return;
  }
  for (const fv::FileEntry &F : V.Files) {
    if (F.Type != fv::kFileTypeRaw && F.Type != fv::kFileTypePad) {
      WalkSections(Fv, F.Offset + F.HeaderSize, F.Offset + F.Size, Run, Out, Depth);
    }
  }
}

} // namespace

std::vector<ReachedVolume> ReachableVolumes(const fv::Bytes &Image) {
  fv::Budget Run;
  std::vector<ReachedVolume> Out;
  for (const fv::VolumeSpan &S : fv::FindVolumes(Image)) {
    std::optional<std::uint64_t> Flash;
    if (Image.size() <= 0x100000000ull) {
      Flash = 0x100000000ull - Image.size() + S.Offset;
    }
    WalkVolume(fv::Slice(Image, S.Offset, S.Length, "a volume"), Flash, Run, Out, 0);
  }
  return Out;
}

} // namespace cpboot_fuzz
