/*
 * Moves integers of one to eight bytes into and out of byte buffers, lowest byte first. One range
 * test serves both directions; the throwing forms call the try forms and turn false into
 * OutOfRange.
 */
#include "support/LittleEndian.h"

namespace support {

bool InRange(std::size_t size, std::uint64_t offset, std::uint64_t length) {
  // The subtraction runs only when `offset` <= `size`, so it cannot wrap as offset + length could.
  // With size 8 and offset 6, length 2 passes and 3 fails.
  return offset <= size && length <= size - offset;
}

bool LeReader::tryRead(std::uint64_t offset, unsigned width, std::uint64_t &value) const {
  if (width == 0 || width > 8 || !has(offset, width)) {
    return false;
  }
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    // Widened before the shift, which can reach 56 bits.
    v |= std::uint64_t{data_[offset + i]} << (8 * i);
  }
  value = v;
  return true;
}

std::uint64_t LeReader::read(std::uint64_t offset, unsigned width) const {
  std::uint64_t v = 0;
  if (!tryRead(offset, width, v)) {
    throw OutOfRange("a read of " + std::to_string(width) + " bytes at offset " +
                     std::to_string(offset) + " of a buffer of " + std::to_string(size_) +
                     " bytes");
  }
  return v;
}

bool LeWriter::tryWrite(std::uint64_t offset, unsigned width, std::uint64_t value) {
  if (width == 0 || width > 8 || !InRange(size_, offset, width)) {
    return false;
  }
  for (unsigned i = 0; i < width; ++i) {
    // Higher bytes of `value` are dropped: 0x12345 at width 2 is stored as 45 23.
    data_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  return true;
}

void LeWriter::write(std::uint64_t offset, unsigned width, std::uint64_t value) {
  if (!tryWrite(offset, width, value)) {
    throw OutOfRange("a write of " + std::to_string(width) + " bytes at offset " +
                     std::to_string(offset) + " of a buffer of " + std::to_string(size_) +
                     " bytes");
  }
}

} // namespace support
