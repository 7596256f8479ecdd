// Bounded little-endian access to a byte buffer. Every read and write checks its range first and
// throws FvError when it lies outside the buffer, so no length or offset taken from a file is used
// unchecked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FvError.h"
#include "support/Hex.h"

namespace fv {

using Bytes = std::vector<std::uint8_t>;

// Throws FvError(What) unless [Offset, Offset + Length) lies within a buffer of Size bytes.
void CheckRange(std::size_t size, std::uint64_t offset, std::uint64_t length, const char *what);

// Reads an unsigned little-endian value of Width bytes (1 to 8) at Offset (support::LeReader).
std::uint64_t ReadLe(const Bytes &buffer, std::uint64_t offset, unsigned width, const char *what);

// Writes Value as Width little-endian bytes at Offset.
void WriteLe(Bytes &buffer, std::uint64_t offset, unsigned width, std::uint64_t value);

inline std::uint8_t Read8(const Bytes &b, std::uint64_t o, const char *w) {
  return static_cast<std::uint8_t>(ReadLe(b, o, 1, w));
}
inline std::uint16_t Read16(const Bytes &b, std::uint64_t o, const char *w) {
  return static_cast<std::uint16_t>(ReadLe(b, o, 2, w));
}
inline std::uint32_t Read24(const Bytes &b, std::uint64_t o, const char *w) {
  return static_cast<std::uint32_t>(ReadLe(b, o, 3, w));
}
inline std::uint32_t Read32(const Bytes &b, std::uint64_t o, const char *w) {
  return static_cast<std::uint32_t>(ReadLe(b, o, 4, w));
}
inline std::uint64_t Read64(const Bytes &b, std::uint64_t o, const char *w) {
  return ReadLe(b, o, 8, w);
}

// Copies Length bytes at Offset into a new buffer.
Bytes Slice(const Bytes &buffer, std::uint64_t offset, std::uint64_t length, const char *what);

// Rounds Value up to a multiple of Alignment (a power of two).
inline std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

// "0x" and Value in upper-case hexadecimal (support/Hex.h).
using support::Hex;

} // namespace fv
