// Listing volumes, files and sections.
#include "Lister.h"

#include "FileKind.h"
#include "ImageScan.h"
#include "Layout.h"
#include "NestedWalker.h"
#include "Sections.h"
#include "Volume.h"
#include "XipImage.h"
#include "support/Hex.h"

namespace fv {

namespace {

std::string Indent(unsigned Depth) {
  return std::string(2 * Depth, ' ');
}

// "0x" and the two upper-case hexadecimal digits of Value.
std::string ByteText(std::uint8_t Value) {
  std::string Text = "0x";
  support::AppendHexByte(Text, Value);
  return Text;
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

struct NamedFile {
  Guid Name;
  std::string UserInterface;
};

class Lister {
public:
  explicit Lister(std::ostream &Out) : Out(Out), Walker(Run) {}

  void ListVolume(const Bytes &Fv, std::uint64_t Offset, unsigned Depth) {
    VolumeInfo V = ReadVolume(Fv, Run);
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
    std::vector<std::vector<SectionEntry>> Sections(V.Files.size());
    std::vector<NamedFile> Names;
    for (std::size_t I = 0; I < V.Files.size(); ++I) {
      const FileEntry &F = V.Files[I];
      if (HasSections(F)) {
        Sections[I] = ReadSections(Fv, F.Offset + F.HeaderSize, F.Offset + F.Size, Run);
      }
      Names.push_back({F.Name, UserInterfaceName(Fv, Sections[I])});
    }
    for (std::size_t I = 0; I < V.Files.size(); ++I) {
      ListFile(Fv, V.Files[I], Sections[I], Names, Depth + 1);
    }
  }

  // A standalone firmware file.
  void ListStandaloneFile(const Bytes &File) {
    Run.TakeEntry();
    FileEntry F = ReadFileHeader(File, 0, File.size(), true);
    std::vector<SectionEntry> Sections;
    if (HasSections(F)) {
      Sections = ReadSections(File, F.HeaderSize, F.Size, Run);
    }
    ListFile(File, F, Sections, {{F.Name, UserInterfaceName(File, Sections)}}, 0);
  }

private:
  std::ostream &Out;
  Budget Run;
  NestedWalker Walker; // the volumes and GUID-defined sections followed, and how deep

  static bool HasSections(const FileEntry &F) {
    return F.Type != kFileTypeRaw && F.Type != kFileTypePad;
  }

  void ListFile(const Bytes &B, const FileEntry &F, const std::vector<SectionEntry> &Sections,
                const std::vector<NamedFile> &Names, unsigned Depth) {
    Out << Indent(Depth) << "file " << Hex(F.Offset) << " " << FormatGuid(F.Name) << " "
        << FileTypeName(F.Type) << " (" << ByteText(F.Type) << ") size " << Hex(F.Size);
    std::string Name = UserInterfaceName(B, Sections);
    if (!Name.empty()) {
      Out << " \"" << Name << "\"";
    }
    Out << "\n";
    const bool Apriori = F.Name == kPeiAprioriFile || F.Name == kDxeAprioriFile;
    const bool Outer = InPlaceFile;
    InPlaceFile = F.Type == kFileTypeSecurityCore || F.Type == kFileTypePeiCore ||
                  F.Type == kFileTypePeim || F.Type == kFileTypeCombinedPeimDriver;
    ListSections(B, Sections, Depth + 1, Apriori ? &Names : nullptr);
    InPlaceFile = Outer;
  }

  // The names that a raw section of an apriori file lists, one a line, with the user-interface
  // name of the file of the volume that each names.
  void ListApriori(const Bytes &B, const SectionEntry &S, const std::vector<NamedFile> &Names,
                   unsigned Depth) {
    std::uint64_t Data = S.Offset + S.HeaderSize;
    std::uint64_t Count = (S.Size - S.HeaderSize) / 16;
    for (std::uint64_t I = 0; I < Count; ++I) {
      Run.TakeEntry();
      Guid G = ReadGuid(B, Data + 16 * I, "an apriori list");
      Out << Indent(Depth) << "apriori " << I + 1 << " " << FormatGuid(G);
      bool Found = false;
      for (const NamedFile &N : Names) {
        if (N.Name == G) {
          Found = true;
          if (!N.UserInterface.empty()) {
            Out << " \"" << N.UserInterface << "\"";
          }
          break;
        }
      }
      Out << (Found ? "\n" : " (no such file in this volume)\n");
    }
    if ((S.Size - S.HeaderSize) % 16 != 0) {
      Out << Indent(Depth) << "apriori: " << (S.Size - S.HeaderSize) % 16
          << " bytes after the last name\n";
    }
  }

  void ListSections(const Bytes &B, const std::vector<SectionEntry> &Sections, unsigned Depth,
                    const std::vector<NamedFile> *Apriori) {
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
        ListImageSection(B, S);
      } else if (S.Type == kSectionVolumeImage) {
        Out << "\n";
        Walker.Enter(B, S, [&](const OpenedSection &O) { ListVolume(O.Data, Data, Depth + 1); });
      } else if (S.Type == kSectionGuidDefined) {
        ListGuided(B, S, Depth);
      } else if (S.Type == kSectionRaw && Apriori != nullptr) {
        Out << "\n";
        ListApriori(B, S, *Apriori, Depth + 1);
      } else {
        Out << "\n";
      }
    }
  }

  // In a file whose images execute in place: the address at which the image's first byte lies
  // when it runs, what `insert` reports. In other files, which are loaded elsewhere to run: the
  // image base that the image records.
  void ListImageSection(const Bytes &B, const SectionEntry &S) {
    Bytes Image = Slice(B, S.Offset + S.HeaderSize, S.Size - S.HeaderSize, "an image section");
    try {
      XipImageInfo Info = ReadXipImage(Image, S.Type == kSectionTe);
      if (InPlaceFile) {
        Out << " runs at " << Hex(Info.ImageBase - Info.StartToBase);
        if (Info.Te) {
          Out << " (TE image base " << Hex(Info.ImageBase) << ")";
        }
      } else {
        Out << " image base " << Hex(Info.ImageBase);
      }
      Out << "\n";
    } catch (const FvError &) { // a valid image may still be unfit to execute in place
      Out << " (not laid out to execute in place)\n";
    }
  }

  void ListGuided(const Bytes &B, const SectionEntry &S, unsigned Depth) {
    Walker.Enter(B, S, [&](const OpenedSection &O) {
      const GuidedSection &G = O.Guided;
      Out << " " << FormatGuid(G.Definition);
      switch (G.Kind) {
      case GuidedKind::Lzma:
        Out << " LZMA, unpacked " << Hex(O.Data.size()) << " (offsets below are in it)\n";
        break;
      case GuidedKind::Unknown:
        Out << " (processing of an unknown kind required: not unpacked)\n";
        return;
      case GuidedKind::Crc32:
      case GuidedKind::Plain:
      case GuidedKind::Sealed:
        Out << (G.Kind == GuidedKind::Crc32    ? " CRC32"
                : G.Kind == GuidedKind::Sealed ? " (integrity data of an unknown kind)"
                                               : "")
            << "\n";
        break;
      }
      const Bytes &In = O.InData ? O.Data : B;
      ListSections(In, ReadSections(In, O.Start, O.End, Run), Depth + 1, nullptr);
    });
  }

  bool InPlaceFile = false; // the sections listed belong to a file whose images execute in place
};

} // namespace

void ListImage(const Bytes &Image, std::ostream &Out) {
  Lister List(Out);
  if (!LooksLikeVolume(Image, 0) && IsFirmwareFile(Image)) {
    List.ListStandaloneFile(Image);
    return;
  }
  std::vector<VolumeSpan> Volumes;
  try {
    Volumes = FindVolumes(Image);
  } catch (const FvError &) {
    std::string Kind = OtherKind(Image);
    if (!Kind.empty() && Kind != "a firmware volume") {
      throw FvError("not a firmware image or file: " + Kind);
    }
    throw;
  }
  for (const VolumeSpan &S : Volumes) {
    List.ListVolume(Slice(Image, S.Offset, S.Length, "a volume"), S.Offset, 0);
  }
}

} // namespace fv
