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

bool Inserter::editVolume(Bytes &fv, std::optional<std::uint64_t> flash) {
  VolumeInfo v = ReadVolume(fv, spent_);
  if (!v.ffs) {
    return false;
  }
  if (!inserted_ && isTarget(fv, v)) {
    insertHere(fv, v, flash);
    inserted_ = true;
    return true;
  }
  for (std::size_t i = 0; i < v.files.size(); ++i) {
    const FileEntry &f = v.files[i];
    if (f.type == kFileTypeRaw || f.type == kFileTypePad) {
      continue;
    }
    std::optional<Bytes> data = editSections(fv, f.offset + f.headerSize, f.offset + f.size);
    if (data) {
      replaceFileData(fv, v, i, *data);
      return true;
    }
  }
  return false;
}

bool Inserter::isTarget(const Bytes &, const VolumeInfo &v) const {
  if (request_.volumeName) {
    return v.name && *v.name == *request_.volumeName;
  }
  for (const FileEntry &f : v.files) {
    if (f.type == kFileTypePeiCore) {
      return true;
    }
  }
  return false;
}

std::optional<Bytes> Inserter::editSections(const Bytes &buffer, std::uint64_t start,
                                            std::uint64_t end) {
  std::vector<SectionEntry> sections = ReadSections(buffer, start, end, spent_);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const SectionEntry &section = sections[i];
    std::optional<Bytes> rebuiltSection;
    if (section.type == kSectionVolumeImage) {
      rebuiltSection =
          walker_.enter(buffer, section, [&](const OpenedSection &o) -> std::optional<Bytes> {
            Bytes sub = o.data;
            if (!editVolume(sub, std::nullopt)) {
              return std::nullopt;
            }
            Bytes rebuilt = Slice(buffer, section.offset, section.headerSize, "a section header");
            rebuilt.insert(rebuilt.end(), sub.begin(), sub.end());
            return rebuilt;
          });
    } else if (section.type == kSectionGuidDefined) {
      rebuiltSection = walker_.enter(
          buffer, section, [&](const OpenedSection &o) { return editGuided(buffer, section, o); });
    }
    if (!rebuiltSection) {
      continue;
    }
    // The sections before, the rebuilt one, and the ones after it at their 4-byte offsets.
    Bytes out = Slice(buffer, start, section.offset - start, "sections");
    AppendSection(out, *rebuiltSection);
    for (std::size_t j = i + 1; j < sections.size(); ++j) {
      AppendSection(out, Slice(buffer, sections[j].offset, sections[j].size, "a section"));
    }
    return out;
  }
  return std::nullopt;
}

std::optional<Bytes> Inserter::editGuided(const Bytes &buffer, const SectionEntry &s,
                                          const OpenedSection &o) {
  const GuidedSection &g = o.guided;
  Bytes header = Slice(buffer, s.offset, g.dataOffset, "a section header");
  Bytes payload;
  if (g.kind == GuidedKind::Unknown) {
    // Its data is not sections until it is processed, which the tool cannot do.
    if (skipped_.empty()) {
      skipped_ = DescribeGuided(g, s);
    }
    return std::nullopt;
  }
  if (g.kind == GuidedKind::Lzma) {
    std::optional<Bytes> inner = editSections(o.data, o.start, o.end);
    if (!inner) {
      return std::nullopt;
    }
    Bytes stream = Slice(buffer, s.offset + g.dataOffset, s.size - g.dataOffset, "LZMA data");
    payload = LzmaPack(*inner, stream);
    log_ << "recompressed an LZMA section: " << Hex(stream.size()) << " -> " << Hex(payload.size())
         << " bytes\n";
  } else {
    std::optional<Bytes> inner = editSections(buffer, o.start, o.end);
    if (!inner) {
      return std::nullopt;
    }
    if (g.kind == GuidedKind::Sealed) {
      throw FvError("the target volume lies inside GUID-defined section " + DescribeGuided(g, s) +
                    ", whose integrity data the tool cannot reseal");
    }
    payload = *inner;
  }
  std::uint64_t size = header.size() + payload.size();
  if (s.headerSize == kSectionHeaderSize) {
    if (size >= kSectionSizeExtended) {
      throw FvError("a rebuilt section outgrows its 24-bit size field");
    }
    WriteLe(header, 0, 3, size);
  } else {
    if (size > 0xFFFFFFFFull) {
      throw FvError("a rebuilt section outgrows 4 GiB");
    }
    WriteLe(header, 4, 4, size);
  }
  header.insert(header.end(), payload.begin(), payload.end());
  if (g.kind == GuidedKind::Crc32) {
    SealCrc32Section(header, s.headerSize, g.dataOffset);
    log_ << "resealed a CRC-32 section\n";
  }
  return header;
}

void Inserter::replaceFileData(Bytes &fv, const VolumeInfo &v, std::size_t index,
                               const Bytes &data) {
  const FileEntry &f = v.files[index];
  std::uint64_t size = f.headerSize + data.size();
  std::string name = "file " + FormatGuid(f.name);
  if (size != f.size) {
    if (index + 1 != v.files.size() || !v.freeSpaceErased) {
      throw FvError("no room: " + name + " changes size and other files follow it");
    }
    if (size > v.length - f.offset) {
      throw FvError("no room: " + name + " grows to " + Hex(size) + " bytes, past its volume");
    }
    if (f.headerSize == kFileHeaderSize ? size > 0xFFFFFF : false) {
      throw FvError(name + " outgrows its 24-bit size field");
    }
  }
  Bytes header = Slice(fv, f.offset, f.headerSize, "a file header");
  if (f.headerSize == kFileHeaderSize) {
    WriteLe(header, kFileSize, 3, size);
  } else {
    WriteLe(header, kFileExtendedSize, 8, size);
  }
  std::uint64_t end = std::max(f.offset + size, f.offset + f.size);
  std::fill(fv.begin() + static_cast<std::ptrdiff_t>(f.offset),
            fv.begin() + static_cast<std::ptrdiff_t>(end), EraseByte(v.erasePolarity));
  std::copy(header.begin(), header.end(), fv.begin() + static_cast<std::ptrdiff_t>(f.offset));
  std::copy(data.begin(), data.end(),
            fv.begin() + static_cast<std::ptrdiff_t>(f.offset + f.headerSize));
  SealFile(fv, f.offset, f.headerSize, size, v.erasePolarity);
}

namespace {

// Reads all of Image as `list` does, to no output. Throws FvError as ListImage does.
void CheckWhole(const Bytes &image) {
  std::ostream nowhere(nullptr); // every write to it is dropped
  ListImage(image, nowhere);
}

// The image with the files inserted, read back as a whole before it is returned.
Bytes Checked(const Bytes &out) {
  try {
    CheckWhole(out);
  } catch (const FvError &e) {
    throw FvError(std::string(kNotReadBack) + e.what());
  }
  return out;
}

} // namespace

Bytes InsertFiles(const Bytes &image, const InsertRequest &request, std::ostream &log) {
  // The insert itself reads only what leads to the target volume: an image that is malformed
  // elsewhere is refused here, before anything is written.
  CheckWhole(image);
  Bytes out = image;
  Inserter job(request, log);
  for (const VolumeSpan &s : FindVolumes(image)) {
    Bytes fv = Slice(out, s.offset, s.length, "a volume");
    std::uint64_t flash = 0x100000000ull - image.size() + s.offset;
    if (job.editVolume(fv, image.size() <= 0x100000000ull ? std::optional<std::uint64_t>(flash)
                                                          : std::nullopt)) {
      std::copy(fv.begin(), fv.end(), out.begin() + static_cast<std::ptrdiff_t>(s.offset));
    }
    if (job.done()) {
      return Checked(out);
    }
  }
  if (!job.unopened().empty()) {
    throw FvError("no PEI volume found in the image; GUID-defined section " + job.unopened() +
                  " needs processing of an unknown kind and was left closed");
  }
  throw FvError(request.volumeName
                    ? "no volume named " + FormatGuid(*request.volumeName) + " found in the image"
                    : "no PEI volume found in the image");
}

} // namespace fv
