// Putting the files into the target volume: where each goes, its pad files, its rebase to where
// it runs, the apriori file.
#include "InsertJob.h"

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

std::optional<std::uint64_t> Inserter::DeriveBase(const Bytes &Fv, const VolumeInfo &V) {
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
        Info = ReadXipImage(Slice(Fv, At, S.size - S.headerSize, "an image"), S.type == kSectionTe);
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

void Inserter::CheckNewName(const VolumeInfo &V, const Guid &Name,
                            std::vector<Guid> &Placed) const {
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

void Inserter::WritePads(Bytes &Fv, const VolumeInfo &V, std::uint64_t Offset, std::uint64_t Size) {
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

void Inserter::WritePad(Bytes &Fv, const VolumeInfo &V, std::uint64_t Offset, std::uint64_t Size) {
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

std::uint64_t Inserter::Place(Bytes &Fv, const VolumeInfo &V, const Bytes &File, const FileEntry &F,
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

void Inserter::Rebase(Bytes &Fv, const FileEntry &F, std::uint64_t Offset, std::uint64_t Base) {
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

void Inserter::ExtendApriori(Bytes &Fv, const VolumeInfo &V, std::uint64_t &Free,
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

void Inserter::InsertHere(Bytes &Fv, const VolumeInfo &V, std::optional<std::uint64_t> Flash) {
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

} // namespace fv
