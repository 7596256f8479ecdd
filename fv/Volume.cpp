// Firmware volume and file headers.
#include "Volume.h"

#include "Checksum.h"
#include "Layout.h"

namespace fv {

// Reads a volume in two stages: LooksLikeVolume answers yes or no from signature, revision and
// lengths, and ReadVolume then makes the strict checks that throw. For a known file system it
// walks the files from the end of the headers, handing each offset to ReadFileHeader, until it
// meets an erased header or too little room for one. What remains is free space, which is checked
// for stray bytes.
bool LooksLikeVolume(const Bytes &image, std::uint64_t offset) {
  // The offset is tested first so that the subtraction cannot wrap; the size then covers the fixed
  // fields read below.
  if (offset > image.size() || image.size() - offset < kFvBlockMap + 8) {
    return false;
  }
  if (Read32(image, offset + kFvSignature, "") != kFvSignatureValue ||
      Read8(image, offset + kFvRevision, "") != 2) {
    return false;
  }
  std::uint64_t header = Read16(image, offset + kFvHeaderLength, "");
  return header >= kFvBlockMap + 8 && Read64(image, offset + kFvLength, "") >= header;
}

std::uint64_t VolumeLength(const Bytes &image, std::uint64_t offset) {
  return Read64(image, offset + kFvLength, "a volume header");
}

std::uint8_t PlainState(const FileEntry &file, bool erasePolarity) {
  // With erased bits reading 1, a stored 0xF8 becomes 0x07, so set bits mean the same under either
  // polarity.
  return erasePolarity ? static_cast<std::uint8_t>(~file.state) : file.state;
}

FileEntry ReadFileHeader(const Bytes &buffer, std::uint64_t offset, std::uint64_t limit,
                         bool ffs3) {
  FileEntry file{};
  file.offset = offset;
  // Also guarantees that offset is within limit, which limit - offset relies on below.
  CheckRange(limit, offset, kFileHeaderSize, "a file header");
  file.name = ReadGuid(buffer, offset, "a file header");
  file.type = Read8(buffer, offset + kFileType, "a file header");
  file.attributes = Read8(buffer, offset + kFileAttributes, "a file header");
  file.state = Read8(buffer, offset + kFileState, "a file header");
  file.headerSize = kFileHeaderSize;
  file.size = Read24(buffer, offset + kFileSize, "a file header");
  // A large file keeps its size in a 64-bit field beyond the normal header, so the longer header
  // is checked for room before that field is read.
  if ((file.attributes & kFileAttribLargeFile) != 0) {
    if (!ffs3) {
      throw FvError("file " + FormatGuid(file.name) + " is a large file outside an FFS3 volume");
    }
    CheckRange(limit, offset, kFileHeader2Size, "a file header");
    file.headerSize = kFileHeader2Size;
    file.size = Read64(buffer, offset + kFileExtendedSize, "a file header");
  }
  const std::string where = "file " + FormatGuid(file.name) + " at " + Hex(offset);
  if (file.size < file.headerSize || file.size > limit - offset) {
    throw FvError(where + ": its size " + Hex(file.size) + " does not fit its container");
  }
  if (FileHeaderChecksum(buffer, offset, file.headerSize) != buffer[offset + kFileHeaderChecksum]) {
    throw FvError(where + ": bad header checksum");
  }
  std::uint8_t data = buffer[offset + kFileDataChecksum];
  // With the attribute set, data and stored byte must add up to 0 modulo 256: a data sum of 0x34
  // needs 0xCC. Without it, the byte must be the fixed marker.
  if ((file.attributes & kFileAttribChecksum) != 0
          ? static_cast<std::uint8_t>(
                Sum8(buffer, offset + file.headerSize, file.size - file.headerSize) + data) != 0
          : data != kFileDataChecksumNone) {
    throw FvError(where + ": bad data checksum");
  }
  return file;
}

VolumeInfo ReadVolume(const Bytes &fv, Budget &run) {
  if (!LooksLikeVolume(fv, 0)) {
    throw FvError("not a firmware volume");
  }
  run.takeEntry();
  VolumeInfo v{};
  v.length = VolumeLength(fv, 0);
  std::uint64_t headerLength = Read16(fv, kFvHeaderLength, "a volume header");
  if (v.length != fv.size() || headerLength > v.length || headerLength % 2 != 0) {
    throw FvError("a volume header records a length that does not match its container");
  }
  if (Sum16(fv, 0, headerLength) != 0) {
    throw FvError("a volume header has a bad checksum");
  }
  v.attributes = Read32(fv, kFvAttributes, "a volume header");
  v.erasePolarity = (v.attributes & kFvbErasePolarity) != 0;
  Guid system = ReadGuid(fv, kFvFileSystemGuid, "a volume header");
  v.ffs3 = system == kFfs3FileSystem;
  v.ffs = v.ffs3 || system == kFfs2FileSystem;
  std::uint64_t start = headerLength;
  std::uint64_t ext = Read16(fv, kFvExtHeaderOffset, "a volume header");
  if (ext != 0) {
    std::uint64_t extSize = Read32(fv, ext + kFvExtSize, "a volume extension header");
    // 20 bytes hold the GUID and the 32-bit size, the least an extension header can be.
    if (ext < headerLength || extSize < 20) {
      throw FvError("a volume extension header is malformed");
    }
    CheckRange(fv.size(), ext, extSize, "a volume extension header");
    v.name = ReadGuid(fv, ext, "a volume extension header");
    start = ext + extSize;
  }
  v.filesStart = AlignUp(start, kFileAlignment);
  v.freeStart = v.filesStart;
  v.freeSpaceErased = true;
  // Without a known file system nothing is walked: files stays empty, and freeSpaceErased is true
  // without having been checked.
  if (!v.ffs) {
    return v;
  }
  const std::uint8_t erase = EraseByte(v.erasePolarity);
  std::uint64_t p = v.filesStart;
  while (p < v.length && v.length - p >= kFileHeaderSize) {
    bool empty = true;
    for (std::uint64_t i = 0; i < kFileHeaderSize && empty; ++i) {
      empty = fv[p + i] == erase;
    }
    if (empty) {
      break;
    }
    run.takeEntry();
    FileEntry file = ReadFileHeader(fv, p, v.length, v.ffs3);
    v.files.push_back(file);
    // ReadFileHeader refuses a size below the header's, so p always advances. Rounding up can
    // carry it past the end of the volume, hence the min below.
    p = AlignUp(p + file.size, kFileAlignment);
  }
  v.freeStart = std::min(p, v.length);
  for (std::uint64_t i = v.freeStart; i < v.length && v.freeSpaceErased; ++i) {
    v.freeSpaceErased = fv[i] == erase;
  }
  return v;
}

} // namespace fv
