// Reading a firmware volume and the firmware files in it.
#pragma once

#include <optional>
#include <vector>

#include "Budget.h"
#include "Guid.h"

namespace fv {

struct FileEntry {
  std::uint64_t offset;     // from the volume's start
  std::uint64_t headerSize; // 24, or 32 for a large file
  std::uint64_t size;       // header included
  Guid name;
  std::uint8_t type;
  std::uint8_t attributes;
  std::uint8_t state; // as stored
};

struct VolumeInfo {
  std::uint64_t length;
  std::uint32_t attributes;
  bool erasePolarity; // erased bits read 1
  bool ffs;           // an FFS2 or FFS3 file system: the files below were read
  bool ffs3;
  std::optional<Guid> name; // from the extension header
  std::uint64_t filesStart;
  std::vector<FileEntry> files;
  std::uint64_t freeStart; // first byte after the last file, 8-aligned
  bool freeSpaceErased;    // every byte from FreeStart to the end is the erase value
};

// True when a volume header plausibly starts at Offset of Image (its signature, revision and
// lengths), whatever its checksum.
bool LooksLikeVolume(const Bytes &image, std::uint64_t offset);

// The volume length recorded in the header at Offset (LooksLikeVolume must hold).
std::uint64_t VolumeLength(const Bytes &image, std::uint64_t offset);

// Reads the volume that fills Fv exactly, taking it and each of its files from Run. Throws FvError
// for a malformed header, a bad header checksum, a file that runs past the volume, a bad file
// header or data checksum, or when Run is spent.
VolumeInfo ReadVolume(const Bytes &fv, Budget &run);

// The state bits of a file with the erase polarity undone.
std::uint8_t PlainState(const FileEntry &file, bool erasePolarity);

// The erase value of a volume.
inline std::uint8_t EraseByte(bool erasePolarity) {
  return erasePolarity ? 0xFF : 0x00;
}

// Reads the file header at Offset of Buffer (a standalone firmware file or a file in a volume) and
// checks its size against Limit bytes and its checksums. Throws FvError when it is not a valid
// firmware file.
FileEntry ReadFileHeader(const Bytes &buffer, std::uint64_t offset, std::uint64_t limit, bool ffs3);

} // namespace fv
