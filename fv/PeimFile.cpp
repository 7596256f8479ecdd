// Building a PEIM firmware file.
#include "PeimFile.h"

#include "Checksum.h"
#include "Layout.h"
#include "Sections.h"
#include "XipImage.h"

namespace fv {

namespace {

// Assembles a PEIM file front to back: dependency expression, raw filler where needed, image
// section, name and version. The image must land on a residue set by its alignment, so whatever
// precedes it has to be appended before its place is searched. The file header comes last because
// it records the final size, and sealing follows once header and data are joined.
constexpr std::uint8_t kDepexAnd = 0x03;

} // namespace

Bytes DependencyExpression(const std::vector<Guid> &ppis) {
  Bytes out;
  if (ppis.empty()) {
    out.push_back(kDepexTrue);
  }
  // The expression is postfix: A, B, C give PUSH A, PUSH B, AND, PUSH C, AND, so each AND finds
  // two operands.
  for (std::size_t i = 0; i < ppis.size(); ++i) {
    out.push_back(kDepexPush);
    out.insert(out.end(), ppis[i].begin(), ppis[i].end());
    if (i > 0) {
      out.push_back(kDepexAnd);
    }
  }
  out.push_back(kDepexEnd);
  return out;
}

Bytes BuildPeimFile(const PeimFileParts &parts) {
  XipImageInfo info = ReadXipImage(parts.image, parts.te);
  if (!info.hasRelocations) {
    throw FvError("the image has no base relocations: it could not be loaded anywhere else");
  }
  // Section data relative to the file's data, which the file's alignment attribute places at a
  // multiple of at least Info.Alignment in the volume.
  Bytes data;
  AppendSection(data, MakeSection(kSectionPeiDepex, DependencyExpression(parts.dependsOnPpis)));
  std::uint64_t residue = StartResidue(info);
  // The search below moves in steps of the section alignment, so it can only meet residues
  // divisible by that step; with another one it would never end.
  if (residue % kSectionAlignment != 0) {
    throw FvError("the image's sections cannot be aligned inside a firmware file");
  }
  Bytes imageSection = MakeSection(parts.te ? kSectionTe : kSectionPe32, parts.image);
  std::uint64_t imageHeader = imageSection.size() - parts.image.size();
  std::uint64_t next = AlignUp(data.size(), kSectionAlignment);
  std::uint64_t at = next;
  while ((at + imageHeader) % info.alignment != residue || (at != next && at - next < 4)) {
    at += kSectionAlignment;
  }
  if (at != next) { // a raw section fills the gap
    data.resize(next, 0);
    // The payload leaves out the filler's own header, so the filler ends exactly at the chosen
    // offset and the image section is appended without further padding.
    AppendSection(data, MakeSection(kSectionRaw, Bytes(at - next - kSectionHeaderSize, 0)));
  }
  AppendSection(data, imageSection);
  AppendSection(data, MakeSection(kSectionUserInterface,
                                  Ucs2(parts.userInterface, "the user-interface name")));
  Bytes version(2);
  WriteLe(version, 0, 2, parts.buildNumber);
  Bytes text = Ucs2(parts.version, "the version text");
  version.insert(version.end(), text.begin(), text.end());
  AppendSection(data, MakeSection(kSectionVersion, version));

  std::uint64_t size = kFileHeaderSize + data.size();
  if (size > 0xFFFFFF) {
    throw FvError("the image is too large for a firmware file");
  }
  Bytes file(kFileHeaderSize, 0);
  WriteGuid(file, kFileName, parts.name);
  file[kFileType] = kFileTypePeim;
  file[kFileAttributes] = FileAlignmentAttributes(info.alignment) | kFileAttribChecksum;
  WriteLe(file, kFileSize, 3, size);
  file.insert(file.end(), data.begin(), data.end());
  SealFile(file, 0, kFileHeaderSize, size, true);
  return file;
}

} // namespace fv
