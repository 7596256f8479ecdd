// The checksums of volume and file headers and of file data.
#pragma once

#include "Bytes.h"

namespace fv {

// 8-bit sum of Length bytes at Offset.
std::uint8_t Sum8(const Bytes &buffer, std::uint64_t offset, std::uint64_t length);

// 16-bit sum of the Length / 2 little-endian words at Offset.
std::uint16_t Sum16(const Bytes &buffer, std::uint64_t offset, std::uint64_t length);

// The header checksum byte that makes the file header at Offset (HeaderSize bytes) sum to 0, its
// data checksum and state bytes counted as 0.
std::uint8_t FileHeaderChecksum(const Bytes &buffer, std::uint64_t offset,
                                std::uint64_t headerSize);

// Seals the file at Offset: the data checksum (over the data when the file's checksum attribute is
// set, else 0xAA), the header checksum, and the state of a valid file in a volume whose erased
// bits are ErasePolarity.
void SealFile(Bytes &buffer, std::uint64_t offset, std::uint64_t headerSize, std::uint64_t size,
              bool erasePolarity);

} // namespace fv
