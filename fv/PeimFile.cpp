// Building a PEIM firmware file.
#include "PeimFile.h"

#include "Checksum.h"
#include "Layout.h"
#include "Sections.h"
#include "XipImage.h"

namespace fv {

namespace {

constexpr std::uint8_t kDepexAnd = 0x03;

} // namespace

Bytes DependencyExpression(const std::vector<Guid> &Ppis) {
  Bytes Out;
  if (Ppis.empty()) {
    Out.push_back(kDepexTrue);
  }
  for (std::size_t I = 0; I < Ppis.size(); ++I) {
    Out.push_back(kDepexPush);
    Out.insert(Out.end(), Ppis[I].begin(), Ppis[I].end());
    if (I > 0) {
      Out.push_back(kDepexAnd);
    }
  }
  Out.push_back(kDepexEnd);
  return Out;
}

Bytes BuildPeimFile(const PeimFileParts &Parts) {
  XipImageInfo Info = ReadXipImage(Parts.Image, Parts.Te);
  if (!Info.HasRelocations) {
    throw FvError("the image has no base relocations: it could not be loaded anywhere else");
  }
  // Section data relative to the file's data, which the file's alignment attribute places at a
  // multiple of at least Info.Alignment in the volume.
  Bytes Data;
  AppendSection(Data, MakeSection(kSectionPeiDepex, DependencyExpression(Parts.DependsOnPpis)));
  std::uint64_t Residue = StartResidue(Info);
  if (Residue % kSectionAlignment != 0) {
    throw FvError("the image's sections cannot be aligned inside a firmware file");
  }
  Bytes ImageSection = MakeSection(Parts.Te ? kSectionTe : kSectionPe32, Parts.Image);
  std::uint64_t ImageHeader = ImageSection.size() - Parts.Image.size();
  std::uint64_t Next = AlignUp(Data.size(), kSectionAlignment);
  std::uint64_t At = Next;
  while ((At + ImageHeader) % Info.Alignment != Residue || (At != Next && At - Next < 4)) {
    At += kSectionAlignment;
  }
  if (At != Next) { // a raw section fills the gap
    Data.resize(Next, 0);
    AppendSection(Data, MakeSection(kSectionRaw, Bytes(At - Next - kSectionHeaderSize, 0)));
  }
  AppendSection(Data, ImageSection);
  AppendSection(Data, MakeSection(kSectionUserInterface,
                                  Ucs2(Parts.UserInterface, "the user-interface name")));
  Bytes Version(2);
  WriteLe(Version, 0, 2, Parts.BuildNumber);
  Bytes Text = Ucs2(Parts.Version, "the version text");
  Version.insert(Version.end(), Text.begin(), Text.end());
  AppendSection(Data, MakeSection(kSectionVersion, Version));

  std::uint64_t Size = kFileHeaderSize + Data.size();
  if (Size > 0xFFFFFF) {
    throw FvError("the image is too large for a firmware file");
  }
  Bytes File(kFileHeaderSize, 0);
  WriteGuid(File, kFileName, Parts.Name);
  File[kFileType] = kFileTypePeim;
  File[kFileAttributes] = FileAlignmentAttributes(Info.Alignment) | kFileAttribChecksum;
  WriteLe(File, kFileSize, 3, Size);
  File.insert(File.end(), Data.begin(), Data.end());
  SealFile(File, 0, kFileHeaderSize, Size, true);
  return File;
}

} // namespace fv
