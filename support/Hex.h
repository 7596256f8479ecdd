// Hexadecimal text of numbers and bytes, as the tools print them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace support {

// "0x" and `value` in upper-case hexadecimal, no leading zeros ("0x0" for zero).
std::string Hex(std::uint64_t value);

// `value` in hexadecimal without a prefix, padded with zeros to at least `minDigits` digits (at
// most 16 count): upper case unless `lower`. HexDigits(0x2A, 4) is "002A".
std::string HexDigits(std::uint64_t value, unsigned minDigits = 1, bool lower = false);

// Appends the two hexadecimal digits of `byte` to `out`: upper case unless `lower`.
void AppendHexByte(std::string &out, std::uint8_t byte, bool lower = false);

// The `size` bytes at `data` as two hexadecimal digits each, in order: upper case unless `lower`.
std::string HexBytes(const std::uint8_t *data, std::size_t size, bool lower = false);

// Appends `byte` as the escape "\xNN" (two upper-case digits) to `out`.
void AppendEscapedByte(std::string &out, std::uint8_t byte);

// The value 0 to 15 of the hexadecimal digit `c` (either case), or -1 when it is none.
int HexDigitValue(char c);

} // namespace support
