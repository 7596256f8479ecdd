// Inserting files into the PEI volume.
#include "Inserter.h"

#include "Checksum.h"
#include "FileKind.h"
#include "ImageScan.h"
#include "Layout.h"
#include "Lister.h"
#include "Lzma.h"
#include "NestedWalker.h"
#include "Sections.h"
#include "Volume.h"
#include "XipImage.h"

namespace fv {

namespace {

// File types whose image sections execute in place when they run before memory.
bool IsXipType(std::uint8_t Type) {
  return Type == kFileTypeSecurityCore || Type == kFileTypePeiCore || Type == kFileTypePeim ||
         Type == kFileTypeCombinedPeimDriver;
}

bool IsImageSection(std::uint8_t Type) {
  return Type == kSectionPe32 || Type == kSectionTe;
}

class Inserter {
public:
  Inserter(const InsertRequest &Request, std::ostream &Log)
      : Request(Request), Log(Log), Walker(Spent) {}

  bool Done() const { return Inserted; }

  // The first GUID-defined section that had to be left closed, or "".
  const std::string &Unopened() const { return Skipped; }

  // Edits the volume that fills Fv (its length stays). Flash is the address of the volume when
  // the image is mapped directly below 4 GiB. Returns true when it or a volume inside it changed.
  bool EditVolume(Bytes &Fv, std::optional<std::uint64_t> Flash) {
    VolumeInfo V = ReadVolume(Fv, Spent);
    if (!V.Ffs) {
      return false;
    }
    if (!Inserted && IsTarget(Fv, V)) {
      InsertHere(Fv, V, Flash);
      Inserted = true;
      return true;
    }
    for (std::size_t I = 0; I < V.Files.size(); ++I) {
      const FileEntry &F = V.Files[I];
      if (F.Type == kFileTypeRaw || F.Type == kFileTypePad) {
        continue;
      }
      std::optional<Bytes> Data = EditSections(Fv, F.Offset + F.HeaderSize, F.Offset + F.Size);
      if (Data) {
        ReplaceFileData(Fv, V, I, *Data);
        return true;
      }
    }
    return false;
  }

private:
  const InsertRequest &Request;
  std::ostream &Log;
  bool Inserted = false;
  std::string Skipped;
  Budget Spent;
  NestedWalker Walker; // the volumes and GUID-defined sections followed, and how deep

  bool IsTarget(const Bytes &, const VolumeInfo &V) const {
    if (Request.VolumeName) {
      return V.Name && *V.Name == *Request.VolumeName;
    }
    for (const FileEntry &F : V.Files) {
      if (F.Type == kFileTypePeiCore) {
        return true;
      }
    }
    return false;
  }

  // The sections in [Start, End) of Buffer, rebuilt when a volume inside them changed.
  std::optional<Bytes> EditSections(const Bytes &Buffer, std::uint64_t Start, std::uint64_t End) {
    std::vector<SectionEntry> Sections = ReadSections(Buffer, Start, End, Spent);
    for (std::size_t I = 0; I < Sections.size(); ++I) {
      const SectionEntry &S = Sections[I];
      std::optional<Bytes> New;
      if (S.Type == kSectionVolumeImage) {
        New = Walker.Enter(Buffer, S, [&](const OpenedSection &O) -> std::optional<Bytes> {
          Bytes Sub = O.Data;
          if (!EditVolume(Sub, std::nullopt)) {
            return std::nullopt;
          }
          Bytes Rebuilt = Slice(Buffer, S.Offset, S.HeaderSize, "a section header");
          Rebuilt.insert(Rebuilt.end(), Sub.begin(), Sub.end());
          return Rebuilt;
        });
      } else if (S.Type == kSectionGuidDefined) {
        New = Walker.Enter(Buffer, S,
                           [&](const OpenedSection &O) { return EditGuided(Buffer, S, O); });
      }
      if (!New) {
        continue;
      }
      // The sections before, the rebuilt one, and the ones after it at their 4-byte offsets.
      Bytes Out = Slice(Buffer, Start, S.Offset - Start, "sections");
      AppendSection(Out, *New);
      for (std::size_t J = I + 1; J < Sections.size(); ++J) {
        AppendSection(Out, Slice(Buffer, Sections[J].Offset, Sections[J].Size, "a section"));
      }
      return Out;
    }
    return std::nullopt;
  }

  // A GUID-defined section rebuilt around its changed content, or nothing when it is unchanged.
  std::optional<Bytes> EditGuided(const Bytes &Buffer, const SectionEntry &S,
                                  const OpenedSection &O) {
    const GuidedSection &G = O.Guided;
    Bytes Header = Slice(Buffer, S.Offset, G.DataOffset, "a section header");
    Bytes Payload;
    if (G.Kind == GuidedKind::Unknown) {
      // Its data is not sections until it is processed, which the tool cannot do.
      if (Skipped.empty()) {
        Skipped = DescribeGuided(G, S);
      }
      return std::nullopt;
    }
    if (G.Kind == GuidedKind::Lzma) {
      std::optional<Bytes> Inner = EditSections(O.Data, O.Start, O.End);
      if (!Inner) {
        return std::nullopt;
      }
      Bytes Stream = Slice(Buffer, S.Offset + G.DataOffset, S.Size - G.DataOffset, "LZMA data");
      Payload = LzmaPack(*Inner, Stream);
      Log << "recompressed an LZMA section: " << Hex(Stream.size()) << " -> " << Hex(Payload.size())
          << " bytes\n";
    } else {
      std::optional<Bytes> Inner = EditSections(Buffer, O.Start, O.End);
      if (!Inner) {
        return std::nullopt;
      }
      if (G.Kind == GuidedKind::Sealed) {
        throw FvError("the target volume lies inside GUID-defined section " + DescribeGuided(G, S) +
                      ", whose integrity data the tool cannot reseal");
      }
      Payload = *Inner;
    }
    std::uint64_t Size = Header.size() + Payload.size();
    if (S.HeaderSize == kSectionHeaderSize) {
      if (Size >= kSectionSizeExtended) {
        throw FvError("a rebuilt section outgrows its 24-bit size field");
      }
      WriteLe(Header, 0, 3, Size);
    } else {
      if (Size > 0xFFFFFFFFull) {
        throw FvError("a rebuilt section outgrows 4 GiB");
      }
      WriteLe(Header, 4, 4, Size);
    }
    Header.insert(Header.end(), Payload.begin(), Payload.end());
    if (G.Kind == GuidedKind::Crc32) {
      SealCrc32Section(Header, S.HeaderSize, G.DataOffset);
      Log << "resealed a CRC-32 section\n";
    }
    return Header;
  }

  // Replaces the data of file Index of volume Fv. A file that changes size must be the last one,
  // followed by erased space that holds its new size.
  void ReplaceFileData(Bytes &Fv, const VolumeInfo &V, std::size_t Index, const Bytes &Data) {
    const FileEntry &F = V.Files[Index];
    std::uint64_t Size = F.HeaderSize + Data.size();
    std::string Name = "file " + FormatGuid(F.Name);
    if (Size != F.Size) {
      if (Index + 1 != V.Files.size() || !V.FreeSpaceErased) {
        throw FvError("no room: " + Name + " changes size and other files follow it");
      }
      if (Size > V.Length - F.Offset) {
        throw FvError("no room: " + Name + " grows to " + Hex(Size) + " bytes, past its volume");
      }
      if (F.HeaderSize == kFileHeaderSize ? Size > 0xFFFFFF : false) {
        throw FvError(Name + " outgrows its 24-bit size field");
      }
    }
    Bytes Header = Slice(Fv, F.Offset, F.HeaderSize, "a file header");
    if (F.HeaderSize == kFileHeaderSize) {
      WriteLe(Header, kFileSize, 3, Size);
    } else {
      WriteLe(Header, kFileExtendedSize, 8, Size);
    }
    std::uint64_t End = std::max(F.Offset + Size, F.Offset + F.Size);
    std::fill(Fv.begin() + static_cast<std::ptrdiff_t>(F.Offset),
              Fv.begin() + static_cast<std::ptrdiff_t>(End), EraseByte(V.ErasePolarity));
    std::copy(Header.begin(), Header.end(), Fv.begin() + static_cast<std::ptrdiff_t>(F.Offset));
    std::copy(Data.begin(), Data.end(),
              Fv.begin() + static_cast<std::ptrdiff_t>(F.Offset + F.HeaderSize));
    SealFile(Fv, F.Offset, F.HeaderSize, Size, V.ErasePolarity);
  }

  // The address of the volume when it runs, from the execute-in-place images already in it:
  // each was rebased by the platform's build to where it lies.
  std::optional<std::uint64_t> DeriveBase(const Bytes &Fv, const VolumeInfo &V) {
    std::optional<std::uint64_t> Base;
    for (const FileEntry &F : V.Files) {
      if (!IsXipType(F.Type)) {
        continue;
      }
      for (const SectionEntry &S :
           ReadSections(Fv, F.Offset + F.HeaderSize, F.Offset + F.Size, Spent)) {
        if (!IsImageSection(S.Type)) {
          continue;
        }
        std::uint64_t At = S.Offset + S.HeaderSize;
        XipImageInfo Info;
        try {
          Info =
              ReadXipImage(Slice(Fv, At, S.Size - S.HeaderSize, "an image"), S.Type == kSectionTe);
        } catch (const FvError &) {
          continue; // not an image that executes in place: it says nothing of the address
        }
        std::uint64_t This = Info.ImageBase - Info.StartToBase - At;
        if (Base && *Base != This) {
          throw FvError("the images of the PEI volume disagree on its address; give --base");
        }
        Base = This;
      }
    }
    return Base;
  }

  void CheckNewName(const VolumeInfo &V, const Guid &Name, std::vector<Guid> &Placed) const {
    for (const FileEntry &F : V.Files) {
      if (F.Name == Name && F.Type != kFileTypePad) {
        throw FvError("the PEI volume already holds file " + FormatGuid(Name));
      }
    }
    for (const Guid &G : Placed) {
      if (G == Name) {
        throw FvError("file " + FormatGuid(Name) + " is given twice");
      }
    }
    Placed.push_back(Name);
  }

  // Fills Size bytes at Offset (8-aligned, Size at least a file header) with pad files: one, or
  // several where one would not fit its 24-bit size field.
  static void WritePads(Bytes &Fv, const VolumeInfo &V, std::uint64_t Offset, std::uint64_t Size) {
    constexpr std::uint64_t kMaxPad = 0xFFFFF8; // the largest 8-byte multiple of 24 bits
    while (Size > kMaxPad) {
      // Never leave a rest too small for a file header.
      std::uint64_t This = Size - kMaxPad < kFileHeaderSize ? kMaxPad - kFileHeaderSize : kMaxPad;
      WritePad(Fv, V, Offset, This);
      Offset += This;
      Size -= This;
    }
    WritePad(Fv, V, Offset, Size);
  }

  // Writes a pad file of Size bytes (at most 24 bits) at Offset.
  static void WritePad(Bytes &Fv, const VolumeInfo &V, std::uint64_t Offset, std::uint64_t Size) {
    if (Size > 0xFFFFFF || Size < kFileHeaderSize) {
      throw FvError("a pad file of " + Hex(Size) + " bytes cannot be written");
    }
    std::fill(Fv.begin() + static_cast<std::ptrdiff_t>(Offset),
              Fv.begin() + static_cast<std::ptrdiff_t>(Offset + Size), EraseByte(V.ErasePolarity));
    std::fill(Fv.begin() + static_cast<std::ptrdiff_t>(Offset),
              Fv.begin() + static_cast<std::ptrdiff_t>(Offset + kFileName + 16), 0xFF);
    Fv[Offset + kFileType] = kFileTypePad;
    Fv[Offset + kFileAttributes] = 0;
    WriteLe(Fv, Offset + kFileSize, 3, Size);
    SealFile(Fv, Offset, kFileHeaderSize, Size, V.ErasePolarity);
  }

  // Places File at the first offset from *Free that gives its data the alignment it asks for,
  // with a pad file before it when needed. Returns the file's offset.
  std::uint64_t Place(Bytes &Fv, const VolumeInfo &V, const Bytes &File, const FileEntry &F,
                      std::uint64_t &Free) const {
    std::uint64_t Alignment = FileDataAlignment(F.Attributes);
    std::uint64_t VolumeAlignment = 1ull << ((V.Attributes >> kFvbAlignmentShift) & 0x1F);
    if ((V.Attributes & kFvbWeakAlignment) == 0 && Alignment > VolumeAlignment) {
      throw FvError("file " + FormatGuid(F.Name) + " needs an alignment of " + Hex(Alignment) +
                    ", above its volume's " + Hex(VolumeAlignment));
    }
    std::uint64_t At = Free;
    while ((At + F.HeaderSize) % Alignment != 0 || (At != Free && At - Free < kFileHeaderSize)) {
      At += kFileAlignment;
    }
    if (At > V.Length || F.Size > V.Length - At) {
      throw FvError("no room: the PEI volume has " + Hex(Free < V.Length ? V.Length - Free : 0) +
                    " free bytes, file " + FormatGuid(F.Name) + " needs " + Hex(F.Size) +
                    " at an aligned offset");
    }
    if (At != Free) {
      WritePads(Fv, V, Free, At - Free);
    }
    std::copy(File.begin(), File.end(), Fv.begin() + static_cast<std::ptrdiff_t>(At));
    Free = AlignUp(At + F.Size, kFileAlignment);
    return At;
  }

  // Rebases the image sections of the file at Offset to where they run.
  void Rebase(Bytes &Fv, const FileEntry &F, std::uint64_t Offset, std::uint64_t Base) {
    if (!IsXipType(F.Type)) {
      return;
    }
    for (const SectionEntry &S : ReadSections(Fv, Offset + F.HeaderSize, Offset + F.Size, Spent)) {
      if (!IsImageSection(S.Type)) {
        continue;
      }
      std::uint64_t At = S.Offset + S.HeaderSize;
      bool Te = S.Type == kSectionTe;
      Bytes Image = Slice(Fv, At, S.Size - S.HeaderSize, "an image section");
      XipImageInfo Info = ReadXipImage(Image, Te);
      if (((Base + At) & (Info.Alignment - 1)) != StartResidue(Info)) {
        throw FvError("file " + FormatGuid(F.Name) +
                      " does not keep its image aligned; build it with `cpboot-fv ffs`");
      }
      RebaseXipImage(Image, Te, Base + At);
      std::copy(Image.begin(), Image.end(), Fv.begin() + static_cast<std::ptrdiff_t>(At));
      Log << "rebased " << FormatGuid(F.Name) << " to run at " << Hex(Base + At) << "\n";
    }
  }

  // The apriori file with Request.Apriori added after the names it already lists; the old one
  // becomes a pad file.
  void ExtendApriori(Bytes &Fv, const VolumeInfo &V, std::uint64_t &Free,
                     const std::vector<Guid> &Present) {
    std::vector<Guid> List;
    for (const FileEntry &F : V.Files) {
      if (F.Name != kPeiAprioriFile || F.Type == kFileTypePad) {
        continue;
      }
      for (const SectionEntry &S :
           ReadSections(Fv, F.Offset + F.HeaderSize, F.Offset + F.Size, Spent)) {
        if (S.Type != kSectionRaw) {
          continue;
        }
        for (std::uint64_t P = 0; P + 16 <= S.Size - S.HeaderSize; P += 16) {
          List.push_back(ReadGuid(Fv, S.Offset + S.HeaderSize + P, "the apriori list"));
        }
      }
      Bytes Erased(F.Size, EraseByte(V.ErasePolarity));
      std::copy(Erased.begin(), Erased.end(), Fv.begin() + static_cast<std::ptrdiff_t>(F.Offset));
      WritePads(Fv, V, F.Offset, F.Size);
    }
    for (const Guid &G : Request.Apriori) {
      bool Known = false;
      for (const Guid &P : Present) {
        Known = Known || P == G;
      }
      if (!Known) {
        throw FvError("--apriori " + FormatGuid(G) + " names no file of the PEI volume");
      }
      bool Listed = false;
      for (const Guid &L : List) {
        Listed = Listed || L == G;
      }
      if (!Listed) {
        List.push_back(G);
      }
    }
    Bytes Names;
    for (const Guid &G : List) {
      Names.insert(Names.end(), G.begin(), G.end());
    }
    Bytes File(kFileHeaderSize, 0);
    WriteGuid(File, kFileName, kPeiAprioriFile);
    File[kFileType] = kFileTypeFreeform;
    AppendSection(File, MakeSection(kSectionRaw, Names));
    if (File.size() > 0xFFFFFF) {
      throw FvError("the apriori file would outgrow its 24-bit size field");
    }
    WriteLe(File, kFileSize, 3, File.size());
    SealFile(File, 0, kFileHeaderSize, File.size(), V.ErasePolarity);
    FileEntry F = ReadFileHeader(File, 0, File.size(), V.Ffs3);
    std::uint64_t At = Place(Fv, V, File, F, Free);
    Log << "apriori file at " << Hex(At) << " lists " << List.size() << " files\n";
  }

  void InsertHere(Bytes &Fv, const VolumeInfo &V, std::optional<std::uint64_t> Flash) {
    if (!V.FreeSpaceErased) {
      throw FvError("the free space of the PEI volume is not erased");
    }
    std::optional<std::uint64_t> Base = Request.Base ? Request.Base : DeriveBase(Fv, V);
    if (!Base) {
      Base = Flash;
    }
    if (!Base) {
      throw FvError("cannot tell the address at which the PEI volume runs; give --base");
    }
    std::vector<Guid> Present;
    for (const FileEntry &F : V.Files) {
      Present.push_back(F.Name);
    }
    std::vector<Guid> Placed;
    std::uint64_t Free = V.FreeStart;
    for (const Bytes &File : Request.Files) {
      CheckFirmwareFile(File);
      FileEntry F = ReadFileHeader(File, 0, File.size(), V.Ffs3);
      if (F.Type == kFileTypePad) {
        throw FvError("a pad file is not inserted");
      }
      if (F.Type != kFileTypeRaw) {
        ReadSections(File, F.HeaderSize, F.Size, Spent);
      }
      CheckNewName(V, F.Name, Placed);
      std::uint64_t At = Place(Fv, V, File, F, Free);
      Rebase(Fv, F, At, *Base);
      SealFile(Fv, At, F.HeaderSize, F.Size, V.ErasePolarity);
      Present.push_back(F.Name);
      Log << "inserted " << FormatGuid(F.Name) << " at " << Hex(At) << " of the PEI volume ("
          << Hex(Free - At) << " bytes)\n";
    }
    if (!Request.Apriori.empty()) {
      ExtendApriori(Fv, V, Free, Present);
    }
  }
};

// Reads all of Image as `list` does, to no output. Throws FvError as ListImage does.
void CheckWhole(const Bytes &Image) {
  std::ostream Nowhere(nullptr); // every write to it is dropped
  ListImage(Image, Nowhere);
}

// The image with the files inserted, read back as a whole before it is returned.
Bytes Checked(const Bytes &Out) {
  try {
    CheckWhole(Out);
  } catch (const FvError &E) {
    throw FvError(std::string(kNotReadBack) + E.what());
  }
  return Out;
}

} // namespace

Bytes InsertFiles(const Bytes &Image, const InsertRequest &Request, std::ostream &Log) {
  // The insert itself reads only what leads to the target volume: an image that is malformed
  // elsewhere is refused here, before anything is written.
  CheckWhole(Image);
  Bytes Out = Image;
  Inserter Job(Request, Log);
  for (const VolumeSpan &S : FindVolumes(Image)) {
    Bytes Fv = Slice(Out, S.Offset, S.Length, "a volume");
    std::uint64_t Flash = 0x100000000ull - Image.size() + S.Offset;
    if (Job.EditVolume(Fv, Image.size() <= 0x100000000ull ? std::optional<std::uint64_t>(Flash)
                                                          : std::nullopt)) {
      std::copy(Fv.begin(), Fv.end(), Out.begin() + static_cast<std::ptrdiff_t>(S.Offset));
    }
    if (Job.Done()) {
      return Checked(Out);
    }
  }
  if (!Job.Unopened().empty()) {
    throw FvError("no PEI volume found in the image; GUID-defined section " + Job.Unopened() +
                  " needs processing of an unknown kind and was left closed");
  }
  throw FvError(Request.VolumeName
                    ? "no volume named " + FormatGuid(*Request.VolumeName) + " found in the image"
                    : "no PEI volume found in the image");
}

} // namespace fv
