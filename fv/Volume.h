// Reading a firmware volume and the firmware files in it.
#pragma once

#include <optional>
#include <vector>

#include "Budget.h"
#include "Guid.h"

namespace fv {

struct FileEntry {
  std::uint64_t Offset;     // from the volume's start
  std::uint64_t HeaderSize; // 24, or 32 for a large file
  std::uint64_t Size;       // header included
  Guid Name;
  std::uint8_t Type;
  std::uint8_t Attributes;
  std::uint8_t State; // as stored
};

struct VolumeInfo {
  std::uint64_t Length;
  std::uint32_t Attributes;
  bool ErasePolarity; // erased bits read 1
  bool Ffs;           // an FFS2 or FFS3 file system: the files below were read
  bool Ffs3;
  std::optional<Guid> Name; // from the extension header
  std::uint64_t FilesStart;
  std::vector<FileEntry> Files;
  std::uint64_t FreeStart; // first byte after the last file, 8-aligned
  bool FreeSpaceErased;    // every byte from FreeStart to the end is the erase value
};

// True when a volume header plausibly starts at Offset of Image (its signature, revision and
// lengths), whatever its checksum.
bool LooksLikeVolume(const Bytes &Image, std::uint64_t Offset);

// The volume length recorded in the header at Offset (LooksLikeVolume must hold).
std::uint64_t VolumeLength(const Bytes &Image, std::uint64_t Offset);

// Reads the volume that fills Fv exactly, taking it and each of its files from Run. Throws FvError
// for a malformed header, a bad header checksum, a file that runs past the volume, a bad file
// header or data checksum, or when Run is spent.
VolumeInfo ReadVolume(const Bytes &Fv, Budget &Run);

// The state bits of a file with the erase polarity undone.
std::uint8_t PlainState(const FileEntry &File, bool ErasePolarity);

// The erase value of a volume.
inline std::uint8_t EraseByte(bool ErasePolarity) {
  return ErasePolarity ? 0xFF : 0x00;
}

// Reads the file header at Offset of Buffer (a standalone firmware file or a file in a volume) and
// checks its size against Limit bytes and its checksums. Throws FvError when it is not a valid
// firmware file.
FileEntry ReadFileHeader(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Limit, bool Ffs3);

} // namespace fv
