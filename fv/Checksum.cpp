// Header and data checksums.
#include "Checksum.h"

#include "Layout.h"

namespace fv {

std::uint8_t Sum8(const Bytes &buffer, std::uint64_t offset, std::uint64_t length) {
  CheckRange(buffer.size(), offset, length, "checksummed bytes");
  std::uint8_t sum = 0;
  for (std::uint64_t i = 0; i < length; ++i) {
    sum = static_cast<std::uint8_t>(sum + buffer[offset + i]);
  }
  return sum;
}

std::uint16_t Sum16(const Bytes &buffer, std::uint64_t offset, std::uint64_t length) {
  CheckRange(buffer.size(), offset, length, "checksummed bytes");
  std::uint16_t sum = 0;
  for (std::uint64_t i = 0; i + 1 < length; i += 2) {
    sum = static_cast<std::uint16_t>(sum + buffer[offset + i] + (buffer[offset + i + 1] << 8));
  }
  return sum;
}

std::uint8_t FileHeaderChecksum(const Bytes &buffer, std::uint64_t offset,
                                std::uint64_t headerSize) {
  std::uint8_t sum = static_cast<std::uint8_t>(
      Sum8(buffer, offset, headerSize) - buffer[offset + kFileHeaderChecksum] -
      buffer[offset + kFileDataChecksum] - buffer[offset + kFileState]);
  return static_cast<std::uint8_t>(0x100 - sum);
}

void SealFile(Bytes &buffer, std::uint64_t offset, std::uint64_t headerSize, std::uint64_t size,
              bool erasePolarity) {
  CheckRange(buffer.size(), offset, size, "a sealed file");
  std::uint8_t attributes = buffer[offset + kFileAttributes];
  buffer[offset + kFileDataChecksum] =
      (attributes & kFileAttribChecksum) != 0
          ? static_cast<std::uint8_t>(0x100 - Sum8(buffer, offset + headerSize, size - headerSize))
          : kFileDataChecksumNone;
  buffer[offset + kFileHeaderChecksum] = FileHeaderChecksum(buffer, offset, headerSize);
  buffer[offset + kFileState] =
      erasePolarity ? static_cast<std::uint8_t>(~kFileStateValid) : kFileStateValid;
}

} // namespace fv
