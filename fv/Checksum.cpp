// Header and data checksums.
#include "Checksum.h"

#include "Layout.h"

namespace fv {

std::uint8_t Sum8(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Length) {
  CheckRange(Buffer.size(), Offset, Length, "checksummed bytes");
  std::uint8_t Sum = 0;
  for (std::uint64_t I = 0; I < Length; ++I) {
    Sum = static_cast<std::uint8_t>(Sum + Buffer[Offset + I]);
  }
  return Sum;
}

std::uint16_t Sum16(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Length) {
  CheckRange(Buffer.size(), Offset, Length, "checksummed bytes");
  std::uint16_t Sum = 0;
  for (std::uint64_t I = 0; I + 1 < Length; I += 2) {
    Sum = static_cast<std::uint16_t>(Sum + Buffer[Offset + I] + (Buffer[Offset + I + 1] << 8));
  }
  return Sum;
}

std::uint8_t FileHeaderChecksum(const Bytes &Buffer, std::uint64_t Offset,
                                std::uint64_t HeaderSize) {
  std::uint8_t Sum = static_cast<std::uint8_t>(
      Sum8(Buffer, Offset, HeaderSize) - Buffer[Offset + kFileHeaderChecksum] -
      Buffer[Offset + kFileDataChecksum] - Buffer[Offset + kFileState]);
  return static_cast<std::uint8_t>(0x100 - Sum);
}

void SealFile(Bytes &Buffer, std::uint64_t Offset, std::uint64_t HeaderSize, std::uint64_t Size,
              bool ErasePolarity) {
  CheckRange(Buffer.size(), Offset, Size, "a sealed file");
  std::uint8_t Attributes = Buffer[Offset + kFileAttributes];
  Buffer[Offset + kFileDataChecksum] =
      (Attributes & kFileAttribChecksum) != 0
          ? static_cast<std::uint8_t>(0x100 - Sum8(Buffer, Offset + HeaderSize, Size - HeaderSize))
          : kFileDataChecksumNone;
  Buffer[Offset + kFileHeaderChecksum] = FileHeaderChecksum(Buffer, Offset, HeaderSize);
  Buffer[Offset + kFileState] =
      ErasePolarity ? static_cast<std::uint8_t>(~kFileStateValid) : kFileStateValid;
}

} // namespace fv
