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
    if (!V.ffs) {
      return false;
    }
    if (!Inserted && IsTarget(Fv, V)) {
      InsertHere(Fv, V, Flash);
      Inserted = true;
      return true;
    }
    for (std::size_t I = 0; I < V.files.size(); ++I) {
      const FileEntry &F = V.files[I];
      if (F.type == kFileTypeRaw || F.type == kFileTypePad) {
        continue;
      }
      std::optional<Bytes> Data = EditSections(Fv, F.offset + F.headerSize, F.offset + F.size);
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
    if (Request.volumeName) {
      return V.name && *V.name == *Request.volumeName;
    }
    for (const FileEntry &F : V.files) {
      if (F.type == kFileTypePeiCore) {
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
      if (S.type == kSectionVolumeImage) {
        New = Walker.enter(Buffer, S, [&](const OpenedSection &O) -> std::optional<Bytes> {
          Bytes Sub = O.data;
          if (!EditVolume(Sub, std::nullopt)) {
            return std::nullopt;
          }
          Bytes Rebuilt = Slice(Buffer, S.offset, S.headerSize, "a section header");
          Rebuilt.insert(Rebuilt.end(), Sub.begin(), Sub.end());
          return Rebuilt;
        });
      } else if (S.type == kSectionGuidDefined) {
        New = Walker.enter(Buffer, S,
                           [&](const OpenedSection &O) { return EditGuided(Buffer, S, O); });
      }
      if (!New) {
        continue;
      }
      // The sections before, the rebuilt one, and the ones after it at their 4-byte offsets.
      Bytes Out = Slice(Buffer, Start, S.offset - Start, "sections");
      AppendSection(Out, *New);
      for (std::size_t J = I + 1; J < Sections.size(); ++J) {
        AppendSection(Out, Slice(Buffer, Sections[J].offset, Sections[J].size, "a section"));
      }
      return Out;
    }
    return std::nullopt;
  }

  // A GUID-defined section rebuilt around its changed content, or nothing when it is unchanged.
  std::optional<Bytes> EditGuided(const Bytes &Buffer, const SectionEntry &S,
                                  const OpenedSection &O) {
    const GuidedSection &G = O.guided;
    Bytes Header = Slice(Buffer, S.offset, G.dataOffset, "a section header");
    Bytes Payload;
    if (G.kind == GuidedKind::Unknown) {
      // Its data is not sections until it is processed, which the tool cannot do.
      if (Skipped.empty()) {
        Skipped = DescribeGuided(G, S);
      }
      return std::nullopt;
    }
    if (G.kind == GuidedKind::Lzma) {
      std::optional<Bytes> Inner = EditSections(O.data, O.start, O.end);
      if (!Inner) {
        return std::nullopt;
      }
      Bytes Stream = Slice(Buffer, S.offset + G.dataOffset, S.size - G.dataOffset, "LZMA data");
      Payload = LzmaPack(*Inner, Stream);
      Log << "recompressed an LZMA section: " << Hex(Stream.size()) << " -> " << Hex(Payload.size())
          << " bytes\n";
    } else {
      std::optional<Bytes> Inner = EditSections(Buffer, O.start, O.end);
      if (!Inner) {
        return std::nullopt;
      }
      if (G.kind == GuidedKind::Sealed) {
        throw FvError("the target volume lies inside GUID-defined section " + DescribeGuided(G, S) +
                      ", whose integrity data the tool cannot reseal");
      }
      Payload = *Inner;
    }
    std::uint64_t Size = Header.size() + Payload.size();
    if (S.headerSize == kSectionHeaderSize) {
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
    if (G.kind == GuidedKind::Crc32) {
      SealCrc32Section(Header, S.headerSize, G.dataOffset);
      Log << "resealed a CRC-32 section\n";
    }
    return Header;
  }

  // Replaces the data of file Index of volume Fv. A file that changes size must be the last one,
  // followed by erased space that holds its new size.
  void ReplaceFileData(Bytes &Fv, const VolumeInfo &V, std::size_t Index, const Bytes &Data) {
    const FileEntry &F = V.files[Index];
    std::uint64_t Size = F.headerSize + Data.size();
    std::string Name = "file " + FormatGuid(F.name);
    if (Size != F.size) {
      if (Index + 1 != V.files.size() || !V.freeSpaceErased) {
        throw FvError("no room: " + Name + " changes size and other files follow it");
      }
      if (Size > V.length - F.offset) {
        throw FvError("no room: " + Name + " grows to " + Hex(Size) + " bytes, past its volume");
      }
      if (F.headerSize == kFileHeaderSize ? Size > 0xFFFFFF : false) {
        throw FvError(Name + " outgrows its 24-bit size field");
      }
    }
    Bytes Header = Slice(Fv, F.offset, F.headerSize, "a file header");
    if (F.headerSize == kFileHeaderSize) {
      WriteLe(Header, kFileSize, 3, Size);
    } else {
      WriteLe(Header, kFileExtendedSize, 8, Size);
    }
    std::uint64_t End = std::max(F.offset + Size, F.offset + F.size);
    std::fill(Fv.begin() + static_cast<std::ptrdiff_t>(F.offset),
              Fv.begin() + static_cast<std::ptrdiff_t>(End), EraseByte(V.erasePolarity));
    std::copy(Header.begin(), Header.end(), Fv.begin() + static_cast<std::ptrdiff_t>(F.offset));
    std::copy(Data.begin(), Data.end(),
              Fv.begin() + static_cast<std::ptrdiff_t>(F.offset + F.headerSize));
    SealFile(Fv, F.offset, F.headerSize, Size, V.erasePolarity);
  }

  // The address of the volume when it runs, from the execute-in-place images already in it:
  // each was rebased by the platform's build to where it lies.
  std::optional<std::uint64_t> DeriveBase(const Bytes &Fv, const VolumeInfo &V) {
    std::optional<std::uint64_t> Base;
    for (const FileEntry &F : V.files) {
      if (!IsXipType(F.type)) {
        continue;
      }
      for (const SectionEntry &S :
           ReadSections(Fv, F.offset + F.headerSize, F.offset + F.size, Spent)) {
        if (!IsImageSection(S.type)) {
          continue;
        }
        std::uint64_t At = S.offset + S.headerSize;
        XipImageInfo Info;
        try {
          Info =
              ReadXipImage(Slice(Fv, At, S.size - S.headerSize, "an image"), S.type == kSectionTe);
        } catch (const FvError &) {
          continue; // not an image that executes in place: it says nothing of the address
        }
        std::uint64_t This = Info.imageBase - Info.startToBase - At;
        if (Base && *Base != This) {
          throw FvError("the images of the PEI volume disagree on its address; give --base");
        }
        Base = This;
      }
    }
    return Base;
  }

  void CheckNewName(const VolumeInfo &V, const Guid &Name, std::vector<Guid> &Placed) const {
    for (const FileEntry &F : V.files) {
      if (F.name == Name && F.type != kFileTypePad) {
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
              Fv.begin() + static_cast<std::ptrdiff_t>(Offset + Size), EraseByte(V.erasePolarity));
    std::fill(Fv.begin() + static_cast<std::ptrdiff_t>(Offset),
              Fv.begin() + static_cast<std::ptrdiff_t>(Offset + kFileName + 16), 0xFF);
    Fv[Offset + kFileType] = kFileTypePad;
    Fv[Offset + kFileAttributes] = 0;
    WriteLe(Fv, Offset + kFileSize, 3, Size);
    SealFile(Fv, Offset, kFileHeaderSize, Size, V.erasePolarity);
  }

  // Places File at the first offset from *Free that gives its data the alignment it asks for,
  // with a pad file before it when needed. Returns the file's offset.
  std::uint64_t Place(Bytes &Fv, const VolumeInfo &V, const Bytes &File, const FileEntry &F,
                      std::uint64_t &Free) const {
    std::uint64_t Alignment = FileDataAlignment(F.attributes);
    std::uint64_t VolumeAlignment = 1ull << ((V.attributes >> kFvbAlignmentShift) & 0x1F);
    if ((V.attributes & kFvbWeakAlignment) == 0 && Alignment > VolumeAlignment) {
      throw FvError("file " + FormatGuid(F.name) + " needs an alignment of " + Hex(Alignment) +
                    ", above its volume's " + Hex(VolumeAlignment));
    }
    std::uint64_t At = Free;
    while ((At + F.headerSize) % Alignment != 0 || (At != Free && At - Free < kFileHeaderSize)) {
      At += kFileAlignment;
    }
    if (At > V.length || F.size > V.length - At) {
      throw FvError("no room: the PEI volume has " + Hex(Free < V.length ? V.length - Free : 0) +
                    " free bytes, file " + FormatGuid(F.name) + " needs " + Hex(F.size) +
                    " at an aligned offset");
    }
    if (At != Free) {
      WritePads(Fv, V, Free, At - Free);
    }
    std::copy(File.begin(), File.end(), Fv.begin() + static_cast<std::ptrdiff_t>(At));
    Free = AlignUp(At + F.size, kFileAlignment);
    return At;
  }

  // Rebases the image sections of the file at Offset to where they run.
  void Rebase(Bytes &Fv, const FileEntry &F, std::uint64_t Offset, std::uint64_t Base) {
    if (!IsXipType(F.type)) {
      return;
    }
    for (const SectionEntry &S : ReadSections(Fv, Offset + F.headerSize, Offset + F.size, Spent)) {
      if (!IsImageSection(S.type)) {
        continue;
      }
      std::uint64_t At = S.offset + S.headerSize;
      bool Te = S.type == kSectionTe;
      Bytes Image = Slice(Fv, At, S.size - S.headerSize, "an image section");
      XipImageInfo Info = ReadXipImage(Image, Te);
      if (((Base + At) & (Info.alignment - 1)) != StartResidue(Info)) {
        throw FvError("file " + FormatGuid(F.name) +
                      " does not keep its image aligned; build it with `cpboot-fv ffs`");
      }
      RebaseXipImage(Image, Te, Base + At);
      std::copy(Image.begin(), Image.end(), Fv.begin() + static_cast<std::ptrdiff_t>(At));
      Log << "rebased " << FormatGuid(F.name) << " to run at " << Hex(Base + At) << "\n";
    }
  }

  // The apriori file with Request.Apriori added after the names it already lists; the old one
  // becomes a pad file.
  void ExtendApriori(Bytes &Fv, const VolumeInfo &V, std::uint64_t &Free,
                     const std::vector<Guid> &Present) {
    std::vector<Guid> List;
    for (const FileEntry &F : V.files) {
      if (F.name != kPeiAprioriFile || F.type == kFileTypePad) {
        continue;
      }
      for (const SectionEntry &S :
           ReadSections(Fv, F.offset + F.headerSize, F.offset + F.size, Spent)) {
        if (S.type != kSectionRaw) {
          continue;
        }
        for (std::uint64_t P = 0; P + 16 <= S.size - S.headerSize; P += 16) {
          List.push_back(ReadGuid(Fv, S.offset + S.headerSize + P, "the apriori list"));
        }
      }
      Bytes Erased(F.size, EraseByte(V.erasePolarity));
      std::copy(Erased.begin(), Erased.end(), Fv.begin() + static_cast<std::ptrdiff_t>(F.offset));
      WritePads(Fv, V, F.offset, F.size);
    }
    for (const Guid &G : Request.apriori) {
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
    SealFile(File, 0, kFileHeaderSize, File.size(), V.erasePolarity);
    FileEntry F = ReadFileHeader(File, 0, File.size(), V.ffs3);
    std::uint64_t At = Place(Fv, V, File, F, Free);
    Log << "apriori file at " << Hex(At) << " lists " << List.size() << " files\n";
  }

  void InsertHere(Bytes &Fv, const VolumeInfo &V, std::optional<std::uint64_t> Flash) {
    if (!V.freeSpaceErased) {
      throw FvError("the free space of the PEI volume is not erased");
    }
    std::optional<std::uint64_t> Base = Request.base ? Request.base : DeriveBase(Fv, V);
    if (!Base) {
      Base = Flash;
    }
    if (!Base) {
      throw FvError("cannot tell the address at which the PEI volume runs; give --base");
    }
    std::vector<Guid> Present;
    for (const FileEntry &F : V.files) {
      Present.push_back(F.name);
    }
    std::vector<Guid> Placed;
    std::uint64_t Free = V.freeStart;
    for (const Bytes &File : Request.files) {
      CheckFirmwareFile(File);
      FileEntry F = ReadFileHeader(File, 0, File.size(), V.ffs3);
      if (F.type == kFileTypePad) {
        throw FvError("a pad file is not inserted");
      }
      if (F.type != kFileTypeRaw) {
        ReadSections(File, F.headerSize, F.size, Spent);
      }
      CheckNewName(V, F.name, Placed);
      std::uint64_t At = Place(Fv, V, File, F, Free);
      Rebase(Fv, F, At, *Base);
      SealFile(Fv, At, F.headerSize, F.size, V.erasePolarity);
      Present.push_back(F.name);
      Log << "inserted " << FormatGuid(F.name) << " at " << Hex(At) << " of the PEI volume ("
          << Hex(Free - At) << " bytes)\n";
    }
    if (!Request.apriori.empty()) {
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
    Bytes Fv = Slice(Out, S.offset, S.length, "a volume");
    std::uint64_t Flash = 0x100000000ull - Image.size() + S.offset;
    if (Job.EditVolume(Fv, Image.size() <= 0x100000000ull ? std::optional<std::uint64_t>(Flash)
                                                          : std::nullopt)) {
      std::copy(Fv.begin(), Fv.end(), Out.begin() + static_cast<std::ptrdiff_t>(S.offset));
    }
    if (Job.Done()) {
      return Checked(Out);
    }
  }
  if (!Job.Unopened().empty()) {
    throw FvError("no PEI volume found in the image; GUID-defined section " + Job.Unopened() +
                  " needs processing of an unknown kind and was left closed");
  }
  throw FvError(Request.volumeName
                    ? "no volume named " + FormatGuid(*Request.volumeName) + " found in the image"
                    : "no PEI volume found in the image");
}

} // namespace fv
