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

std::optional<std::uint64_t> Inserter::deriveBase(const Bytes &fv, const VolumeInfo &v) {
  std::optional<std::uint64_t> base;
  for (const FileEntry &f : v.files) {
    if (!IsXipType(f.type)) {
      continue;
    }
    for (const SectionEntry &s :
         ReadSections(fv, f.offset + f.headerSize, f.offset + f.size, spent_)) {
      if (!IsImageSection(s.type)) {
        continue;
      }
      std::uint64_t at = s.offset + s.headerSize;
      XipImageInfo info;
      try {
        info = ReadXipImage(Slice(fv, at, s.size - s.headerSize, "an image"), s.type == kSectionTe);
      } catch (const FvError &) {
        continue; // not an image that executes in place: it says nothing of the address
      }
      std::uint64_t thisBase = info.imageBase - info.startToBase - at;
      if (base && *base != thisBase) {
        throw FvError("the images of the PEI volume disagree on its address; give --base");
      }
      base = thisBase;
    }
  }
  return base;
}

void Inserter::checkNewName(const VolumeInfo &v, const Guid &name,
                            std::vector<Guid> &placed) const {
  for (const FileEntry &f : v.files) {
    if (f.name == name && f.type != kFileTypePad) {
      throw FvError("the PEI volume already holds file " + FormatGuid(name));
    }
  }
  for (const Guid &g : placed) {
    if (g == name) {
      throw FvError("file " + FormatGuid(name) + " is given twice");
    }
  }
  placed.push_back(name);
}

void Inserter::writePads(Bytes &fv, const VolumeInfo &v, std::uint64_t offset, std::uint64_t size) {
  constexpr std::uint64_t kMaxPad = 0xFFFFF8; // the largest 8-byte multiple of 24 bits
  while (size > kMaxPad) {
    // Never leave a rest too small for a file header.
    std::uint64_t thisBase = size - kMaxPad < kFileHeaderSize ? kMaxPad - kFileHeaderSize : kMaxPad;
    writePad(fv, v, offset, thisBase);
    offset += thisBase;
    size -= thisBase;
  }
  writePad(fv, v, offset, size);
}

void Inserter::writePad(Bytes &fv, const VolumeInfo &v, std::uint64_t offset, std::uint64_t size) {
  if (size > 0xFFFFFF || size < kFileHeaderSize) {
    throw FvError("a pad file of " + Hex(size) + " bytes cannot be written");
  }
  std::fill(fv.begin() + static_cast<std::ptrdiff_t>(offset),
            fv.begin() + static_cast<std::ptrdiff_t>(offset + size), EraseByte(v.erasePolarity));
  std::fill(fv.begin() + static_cast<std::ptrdiff_t>(offset),
            fv.begin() + static_cast<std::ptrdiff_t>(offset + kFileName + 16), 0xFF);
  fv[offset + kFileType] = kFileTypePad;
  fv[offset + kFileAttributes] = 0;
  WriteLe(fv, offset + kFileSize, 3, size);
  SealFile(fv, offset, kFileHeaderSize, size, v.erasePolarity);
}

std::uint64_t Inserter::place(Bytes &fv, const VolumeInfo &v, const Bytes &file, const FileEntry &f,
                              std::uint64_t &free) const {
  std::uint64_t alignment = FileDataAlignment(f.attributes);
  std::uint64_t volumeAlignment = 1ull << ((v.attributes >> kFvbAlignmentShift) & 0x1F);
  if ((v.attributes & kFvbWeakAlignment) == 0 && alignment > volumeAlignment) {
    throw FvError("file " + FormatGuid(f.name) + " needs an alignment of " + Hex(alignment) +
                  ", above its volume's " + Hex(volumeAlignment));
  }
  std::uint64_t at = free;
  while ((at + f.headerSize) % alignment != 0 || (at != free && at - free < kFileHeaderSize)) {
    at += kFileAlignment;
  }
  if (at > v.length || f.size > v.length - at) {
    throw FvError("no room: the PEI volume has " + Hex(free < v.length ? v.length - free : 0) +
                  " free bytes, file " + FormatGuid(f.name) + " needs " + Hex(f.size) +
                  " at an aligned offset");
  }
  if (at != free) {
    writePads(fv, v, free, at - free);
  }
  std::copy(file.begin(), file.end(), fv.begin() + static_cast<std::ptrdiff_t>(at));
  free = AlignUp(at + f.size, kFileAlignment);
  return at;
}

void Inserter::rebase(Bytes &fv, const FileEntry &f, std::uint64_t offset, std::uint64_t base) {
  if (!IsXipType(f.type)) {
    return;
  }
  for (const SectionEntry &s : ReadSections(fv, offset + f.headerSize, offset + f.size, spent_)) {
    if (!IsImageSection(s.type)) {
      continue;
    }
    std::uint64_t at = s.offset + s.headerSize;
    bool te = s.type == kSectionTe;
    Bytes image = Slice(fv, at, s.size - s.headerSize, "an image section");
    XipImageInfo info = ReadXipImage(image, te);
    if (((base + at) & (info.alignment - 1)) != StartResidue(info)) {
      throw FvError("file " + FormatGuid(f.name) +
                    " does not keep its image aligned; build it with `cpboot-fv ffs`");
    }
    RebaseXipImage(image, te, base + at);
    std::copy(image.begin(), image.end(), fv.begin() + static_cast<std::ptrdiff_t>(at));
    log_ << "rebased " << FormatGuid(f.name) << " to run at " << Hex(base + at) << "\n";
  }
}

void Inserter::extendApriori(Bytes &fv, const VolumeInfo &v, std::uint64_t &free,
                             const std::vector<Guid> &present) {
  std::vector<Guid> list;
  for (const FileEntry &f : v.files) {
    if (f.name != kPeiAprioriFile || f.type == kFileTypePad) {
      continue;
    }
    for (const SectionEntry &s :
         ReadSections(fv, f.offset + f.headerSize, f.offset + f.size, spent_)) {
      if (s.type != kSectionRaw) {
        continue;
      }
      for (std::uint64_t p = 0; p + 16 <= s.size - s.headerSize; p += 16) {
        list.push_back(ReadGuid(fv, s.offset + s.headerSize + p, "the apriori list"));
      }
    }
    Bytes erased(f.size, EraseByte(v.erasePolarity));
    std::copy(erased.begin(), erased.end(), fv.begin() + static_cast<std::ptrdiff_t>(f.offset));
    writePads(fv, v, f.offset, f.size);
  }
  for (const Guid &g : request_.apriori) {
    bool known = false;
    for (const Guid &p : present) {
      known = known || p == g;
    }
    if (!known) {
      throw FvError("--apriori " + FormatGuid(g) + " names no file of the PEI volume");
    }
    bool listed = false;
    for (const Guid &l : list) {
      listed = listed || l == g;
    }
    if (!listed) {
      list.push_back(g);
    }
  }
  Bytes names;
  for (const Guid &g : list) {
    names.insert(names.end(), g.begin(), g.end());
  }
  Bytes file(kFileHeaderSize, 0);
  WriteGuid(file, kFileName, kPeiAprioriFile);
  file[kFileType] = kFileTypeFreeform;
  AppendSection(file, MakeSection(kSectionRaw, names));
  if (file.size() > 0xFFFFFF) {
    throw FvError("the apriori file would outgrow its 24-bit size field");
  }
  WriteLe(file, kFileSize, 3, file.size());
  SealFile(file, 0, kFileHeaderSize, file.size(), v.erasePolarity);
  FileEntry f = ReadFileHeader(file, 0, file.size(), v.ffs3);
  std::uint64_t at = place(fv, v, file, f, free);
  log_ << "apriori file at " << Hex(at) << " lists " << list.size() << " files\n";
}

void Inserter::insertHere(Bytes &fv, const VolumeInfo &v, std::optional<std::uint64_t> flash) {
  if (!v.freeSpaceErased) {
    throw FvError("the free space of the PEI volume is not erased");
  }
  std::optional<std::uint64_t> base = request_.base ? request_.base : deriveBase(fv, v);
  if (!base) {
    base = flash;
  }
  if (!base) {
    throw FvError("cannot tell the address at which the PEI volume runs; give --base");
  }
  std::vector<Guid> present;
  for (const FileEntry &f : v.files) {
    present.push_back(f.name);
  }
  std::vector<Guid> placed;
  std::uint64_t free = v.freeStart;
  for (const Bytes &file : request_.files) {
    CheckFirmwareFile(file);
    FileEntry f = ReadFileHeader(file, 0, file.size(), v.ffs3);
    if (f.type == kFileTypePad) {
      throw FvError("a pad file is not inserted");
    }
    if (f.type != kFileTypeRaw) {
      ReadSections(file, f.headerSize, f.size, spent_);
    }
    checkNewName(v, f.name, placed);
    std::uint64_t at = place(fv, v, file, f, free);
    rebase(fv, f, at, *base);
    SealFile(fv, at, f.headerSize, f.size, v.erasePolarity);
    present.push_back(f.name);
    log_ << "inserted " << FormatGuid(f.name) << " at " << Hex(at) << " of the PEI volume ("
         << Hex(free - at) << " bytes)\n";
  }
  if (!request_.apriori.empty()) {
    extendApriori(fv, v, free, present);
  }
}

} // namespace fv
