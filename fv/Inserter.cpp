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

bool Inserter::IsTarget(const Bytes &, const VolumeInfo &V) const {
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

std::optional<Bytes> Inserter::EditSections(const Bytes &Buffer, std::uint64_t Start,
                                            std::uint64_t End) {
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
      New =
          Walker.enter(Buffer, S, [&](const OpenedSection &O) { return EditGuided(Buffer, S, O); });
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

std::optional<Bytes> Inserter::EditGuided(const Bytes &Buffer, const SectionEntry &S,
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

void Inserter::ReplaceFileData(Bytes &Fv, const VolumeInfo &V, std::size_t Index,
                               const Bytes &Data) {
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
