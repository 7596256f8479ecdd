// Listing volumes, files and sections.
#include "Lister.h"

#include "ImageScan.h"
#include "Layout.h"
#include "Lzma.h"
#include "Sections.h"
#include "Volume.h"
#include "XipImage.h"

namespace fv {

namespace {

// Nesting depth of volumes inside sections that the listing follows.
constexpr unsigned kMaxDepth = 8;

void ListVolume(const Bytes &Fv, std::uint64_t Offset, unsigned Depth, std::ostream &Out);

std::string Indent(unsigned Depth) {
  return std::string(2 * Depth, ' ');
}

std::string ByteText(std::uint8_t Value) {
  static const char *kDigits = "0123456789ABCDEF";
  return std::string("0x") + kDigits[Value >> 4] + kDigits[Value & 15];
}

// The user-interface name among Sections, or "".
std::string UserInterfaceName(const Bytes &B, const std::vector<SectionEntry> &Sections) {
  for (const SectionEntry &S : Sections) {
    if (S.Type == kSectionUserInterface) {
      return ReadUcs2(B, S.Offset + S.HeaderSize, S.Size - S.HeaderSize);
    }
  }
  return "";
}

void ListSections(const Bytes &B, const std::vector<SectionEntry> &Sections, unsigned Depth,
                  std::ostream &Out) {
  if (Depth > kMaxDepth) {
    throw FvError("sections nest deeper than " + std::to_string(kMaxDepth) + " levels");
  }
  for (const SectionEntry &S : Sections) {
    std::uint64_t Data = S.Offset + S.HeaderSize;
    std::uint64_t DataSize = S.Size - S.HeaderSize;
    Out << Indent(Depth) << "section " << Hex(S.Offset) << " " << SectionTypeName(S.Type) << " ("
        << ByteText(S.Type) << ") size " << Hex(S.Size);
    if (S.Type == kSectionUserInterface) {
      Out << " \"" << ReadUcs2(B, Data, DataSize) << "\"\n";
    } else if (S.Type == kSectionVersion) {
      Out << " build " << Read16(B, Data, "a version section") << " \""
          << ReadUcs2(B, Data + 2, DataSize - 2) << "\"\n";
    } else if (S.Type == kSectionPe32 || S.Type == kSectionTe) {
      Bytes Image = Slice(B, Data, DataSize, "an image section");
      try {
        XipImageInfo Info = ReadXipImage(Image, S.Type == kSectionTe);
        Out << " image base " << Hex(Info.ImageBase) << "\n";
      } catch (const FvError &) { // a valid image may still be unfit to execute in place
        Out << " (not laid out to execute in place)\n";
      }
    } else if (S.Type == kSectionVolumeImage) {
      Out << "\n";
      ListVolume(Slice(B, Data, DataSize, "a volume image section"), Data, Depth + 1, Out);
    } else if (S.Type == kSectionGuidDefined) {
      GuidedSection G = ReadGuidedSection(B, S);
      Out << " " << FormatGuid(G.Definition);
      if (G.Definition == kLzmaSection) {
        Bytes Unpacked =
            LzmaUnpack(Slice(B, S.Offset + G.DataOffset, S.Size - G.DataOffset, "an LZMA section"));
        Out << " LZMA, unpacked " << Hex(Unpacked.size()) << " (offsets below are in it)\n";
        ListSections(Unpacked, ReadSections(Unpacked, 0, Unpacked.size()), Depth + 1, Out);
      } else if ((G.Attributes & 1) == 0) { // no processing needed: the sections follow
        Out << "\n";
        ListSections(B, ReadSections(B, S.Offset + G.DataOffset, S.Offset + S.Size), Depth + 1,
                     Out);
      } else {
        Out << " (not unpacked)\n";
      }
    } else {
      Out << "\n";
    }
  }
}

void ListVolume(const Bytes &Fv, std::uint64_t Offset, unsigned Depth, std::ostream &Out) {
  VolumeInfo V = ReadVolume(Fv);
  Out << Indent(Depth) << "volume " << Hex(Offset) << " size " << Hex(V.Length) << " "
      << (V.Ffs3  ? "FFS3"
          : V.Ffs ? "FFS2"
                  : "(other file system)");
  if (V.Name) {
    Out << " name " << FormatGuid(*V.Name);
  }
  if (V.Ffs) {
    Out << " free " << Hex(V.Length - V.FreeStart);
  }
  Out << "\n";
  for (const FileEntry &F : V.Files) {
    std::vector<SectionEntry> Sections;
    bool HasSections = F.Type != kFileTypeRaw && F.Type != kFileTypePad;
    if (HasSections) {
      Sections = ReadSections(Fv, F.Offset + F.HeaderSize, F.Offset + F.Size);
    }
    Out << Indent(Depth + 1) << "file " << Hex(F.Offset) << " " << FormatGuid(F.Name) << " "
        << FileTypeName(F.Type) << " (" << ByteText(F.Type) << ") size " << Hex(F.Size);
    std::string Name = UserInterfaceName(Fv, Sections);
    if (!Name.empty()) {
      Out << " \"" << Name << "\"";
    }
    Out << "\n";
    ListSections(Fv, Sections, Depth + 2, Out);
  }
}

} // namespace

void ListImage(const Bytes &Image, std::ostream &Out) {
  for (const VolumeSpan &S : FindVolumes(Image)) {
    ListVolume(Slice(Image, S.Offset, S.Length, "a volume"), S.Offset, 0, Out);
  }
}

} // namespace fv
