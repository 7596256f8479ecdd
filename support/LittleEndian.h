// Bounded little-endian access to a byte buffer: every read and write checks its range first, so
// that no offset or length taken from a file is used unchecked. A read or write that does not lie
// wholly within the buffer is refused (false, or OutOfRange), never performed in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace support {

// A read or write outside the buffer. Callers that know what the bytes are catch it, or check
// with has() first, and report in their own words.
class OutOfRange : public std::out_of_range {
public:
  using std::out_of_range::out_of_range;
};

// True when [offset, offset + length) lies within a buffer of `size` bytes (no overflow).
bool InRange(std::size_t size, std::uint64_t offset, std::uint64_t length);

// Reads of a buffer that it does not own.
class LeReader {
public:
  LeReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::size_t size() const { return size_; }
  // True when [offset, offset + length) lies within the buffer.
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return InRange(size_, offset, length);
  }
  // Stores the unsigned value of `width` bytes (1 to 8) at `offset` in `value`; false, `value`
  // untouched, when they do not lie within the buffer or `width` is out of range.
  bool tryRead(std::uint64_t offset, unsigned width, std::uint64_t &value) const;
  // The value of `width` bytes at `offset`. Throws OutOfRange where tryRead() returns false.
  std::uint64_t read(std::uint64_t offset, unsigned width) const;

  std::uint8_t u8(std::uint64_t offset) const { return static_cast<std::uint8_t>(read(offset, 1)); }
  std::uint16_t u16(std::uint64_t offset) const {
    return static_cast<std::uint16_t>(read(offset, 2));
  }
  std::uint32_t u32(std::uint64_t offset) const {
    return static_cast<std::uint32_t>(read(offset, 4));
  }
  std::uint64_t u64(std::uint64_t offset) const { return read(offset, 8); }

private:
  const std::uint8_t *data_;
  std::size_t size_;
};

// Writes into a buffer that it does not own.
class LeWriter {
public:
  LeWriter(std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  // Stores `value` as `width` little-endian bytes (1 to 8) at `offset`; false, the buffer
  // untouched, when they do not lie within it or `width` is out of range.
  bool tryWrite(std::uint64_t offset, unsigned width, std::uint64_t value);
  // As tryWrite(); throws OutOfRange where it returns false.
  void write(std::uint64_t offset, unsigned width, std::uint64_t value);

private:
  std::uint8_t *data_;
  std::size_t size_;
};

} // namespace support
