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
void CheckRange(std::size_t Size, std::uint64_t Offset, std::uint64_t Length, const char *What);

// Reads an unsigned little-endian value of Width bytes (1 to 8) at Offset (support::LeReader).
std::uint64_t ReadLe(const Bytes &Buffer, std::uint64_t Offset, unsigned Width, const char *What);

// Writes Value as Width little-endian bytes at Offset.
void WriteLe(Bytes &Buffer, std::uint64_t Offset, unsigned Width, std::uint64_t Value);

inline std::uint8_t Read8(const Bytes &B, std::uint64_t O, const char *W) {
  return static_cast<std::uint8_t>(ReadLe(B, O, 1, W));
}
inline std::uint16_t Read16(const Bytes &B, std::uint64_t O, const char *W) {
  return static_cast<std::uint16_t>(ReadLe(B, O, 2, W));
}
inline std::uint32_t Read24(const Bytes &B, std::uint64_t O, const char *W) {
  return static_cast<std::uint32_t>(ReadLe(B, O, 3, W));
}
inline std::uint32_t Read32(const Bytes &B, std::uint64_t O, const char *W) {
  return static_cast<std::uint32_t>(ReadLe(B, O, 4, W));
}
inline std::uint64_t Read64(const Bytes &B, std::uint64_t O, const char *W) {
  return ReadLe(B, O, 8, W);
}

// Copies Length bytes at Offset into a new buffer.
Bytes Slice(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Length, const char *What);

// Rounds Value up to a multiple of Alignment (a power of two).
inline std::uint64_t AlignUp(std::uint64_t Value, std::uint64_t Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

// "0x" and Value in upper-case hexadecimal (support/Hex.h).
using support::Hex;

} // namespace fv
