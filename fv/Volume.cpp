// Firmware volume and file headers.
#include "Volume.h"

#include "Checksum.h"
#include "Layout.h"

namespace fv {

bool LooksLikeVolume(const Bytes &Image, std::uint64_t Offset) {
  if (Offset > Image.size() || Image.size() - Offset < kFvBlockMap + 8) {
    return false;
  }
  if (Read32(Image, Offset + kFvSignature, "") != kFvSignatureValue ||
      Read8(Image, Offset + kFvRevision, "") != 2) {
    return false;
  }
  std::uint64_t Header = Read16(Image, Offset + kFvHeaderLength, "");
  return Header >= kFvBlockMap + 8 && Read64(Image, Offset + kFvLength, "") >= Header;
}

std::uint64_t VolumeLength(const Bytes &Image, std::uint64_t Offset) {
  return Read64(Image, Offset + kFvLength, "a volume header");
}

std::uint8_t PlainState(const FileEntry &File, bool ErasePolarity) {
  return ErasePolarity ? static_cast<std::uint8_t>(~File.State) : File.State;
}

FileEntry ReadFileHeader(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Limit,
                         bool Ffs3) {
  FileEntry File{};
  File.Offset = Offset;
  CheckRange(Limit, Offset, kFileHeaderSize, "a file header");
  File.Name = ReadGuid(Buffer, Offset, "a file header");
  File.Type = Read8(Buffer, Offset + kFileType, "a file header");
  File.Attributes = Read8(Buffer, Offset + kFileAttributes, "a file header");
  File.State = Read8(Buffer, Offset + kFileState, "a file header");
  File.HeaderSize = kFileHeaderSize;
  File.Size = Read24(Buffer, Offset + kFileSize, "a file header");
  if ((File.Attributes & kFileAttribLargeFile) != 0) {
    if (!Ffs3) {
      throw FvError("file " + FormatGuid(File.Name) + " is a large file outside an FFS3 volume");
    }
    CheckRange(Limit, Offset, kFileHeader2Size, "a file header");
    File.HeaderSize = kFileHeader2Size;
    File.Size = Read64(Buffer, Offset + kFileExtendedSize, "a file header");
  }
  const std::string Where = "file " + FormatGuid(File.Name) + " at " + Hex(Offset);
  if (File.Size < File.HeaderSize || File.Size > Limit - Offset) {
    throw FvError(Where + ": its size " + Hex(File.Size) + " does not fit its container");
  }
  if (FileHeaderChecksum(Buffer, Offset, File.HeaderSize) != Buffer[Offset + kFileHeaderChecksum]) {
    throw FvError(Where + ": bad header checksum");
  }
  std::uint8_t Data = Buffer[Offset + kFileDataChecksum];
  if ((File.Attributes & kFileAttribChecksum) != 0
          ? static_cast<std::uint8_t>(
                Sum8(Buffer, Offset + File.HeaderSize, File.Size - File.HeaderSize) + Data) != 0
          : Data != kFileDataChecksumNone) {
    throw FvError(Where + ": bad data checksum");
  }
  return File;
}

VolumeInfo ReadVolume(const Bytes &Fv, Budget &Run) {
  if (!LooksLikeVolume(Fv, 0)) {
    throw FvError("not a firmware volume");
  }
  Run.TakeEntry();
  VolumeInfo V{};
  V.Length = VolumeLength(Fv, 0);
  std::uint64_t HeaderLength = Read16(Fv, kFvHeaderLength, "a volume header");
  if (V.Length != Fv.size() || HeaderLength > V.Length || HeaderLength % 2 != 0) {
    throw FvError("a volume header records a length that does not match its container");
  }
  if (Sum16(Fv, 0, HeaderLength) != 0) {
    throw FvError("a volume header has a bad checksum");
  }
  V.Attributes = Read32(Fv, kFvAttributes, "a volume header");
  V.ErasePolarity = (V.Attributes & kFvbErasePolarity) != 0;
  Guid System = ReadGuid(Fv, kFvFileSystemGuid, "a volume header");
  V.Ffs3 = System == kFfs3FileSystem;
  V.Ffs = V.Ffs3 || System == kFfs2FileSystem;
  std::uint64_t Start = HeaderLength;
  std::uint64_t Ext = Read16(Fv, kFvExtHeaderOffset, "a volume header");
  if (Ext != 0) {
    std::uint64_t ExtSize = Read32(Fv, Ext + kFvExtSize, "a volume extension header");
    if (Ext < HeaderLength || ExtSize < 20) {
      throw FvError("a volume extension header is malformed");
    }
    CheckRange(Fv.size(), Ext, ExtSize, "a volume extension header");
    V.Name = ReadGuid(Fv, Ext, "a volume extension header");
    Start = Ext + ExtSize;
  }
  V.FilesStart = AlignUp(Start, kFileAlignment);
  V.FreeStart = V.FilesStart;
  V.FreeSpaceErased = true;
  if (!V.Ffs) {
    return V;
  }
  const std::uint8_t Erase = EraseByte(V.ErasePolarity);
  std::uint64_t P = V.FilesStart;
  while (P < V.Length && V.Length - P >= kFileHeaderSize) {
    bool Empty = true;
    for (std::uint64_t I = 0; I < kFileHeaderSize && Empty; ++I) {
      Empty = Fv[P + I] == Erase;
    }
    if (Empty) {
      break;
    }
    Run.TakeEntry();
    FileEntry File = ReadFileHeader(Fv, P, V.Length, V.Ffs3);
    V.Files.push_back(File);
    P = AlignUp(P + File.Size, kFileAlignment);
  }
  V.FreeStart = std::min(P, V.Length);
  for (std::uint64_t I = V.FreeStart; I < V.Length && V.FreeSpaceErased; ++I) {
    V.FreeSpaceErased = Fv[I] == Erase;
  }
  return V;
}

} // namespace fv
