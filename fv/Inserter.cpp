// Inserting files into the PEI volume.
#include "Inserter.h"

#include "Checksum.h"
#include "FileKind.h"
#include "ImageScan.h"
#include "InsertJob.h"
#include "Layout.h"
#include "Lister.h"
#include "Lzma.h"
#include "NestedWalker.h"
#include "Sections.h"
#include "Volume.h"
#include "XipImage.h"

namespace fv {

bool Inserter::EditVolume(Bytes &Fv, std::optional<std::uint64_t> Flash) {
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

bool Inserter::IsTarget(const Bytes &, const VolumeInfo &V) const {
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

std::optional<Bytes> Inserter::EditSections(const Bytes &Buffer, std::uint64_t Start,
                                            std::uint64_t End) {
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
      New =
          Walker.Enter(Buffer, S, [&](const OpenedSection &O) { return EditGuided(Buffer, S, O); });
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

std::optional<Bytes> Inserter::EditGuided(const Bytes &Buffer, const SectionEntry &S,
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

void Inserter::ReplaceFileData(Bytes &Fv, const VolumeInfo &V, std::size_t Index,
                               const Bytes &Data) {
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

namespace {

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
