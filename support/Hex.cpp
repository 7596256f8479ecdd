/*
 * Formats numbers and bytes as hexadecimal text and gives the value of a single digit. Hex()
 * builds on HexDigits(), while HexBytes() and AppendEscapedByte() build on AppendHexByte().
 */
#include "support/Hex.h"

namespace support {
namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

} // namespace

std::string HexDigits(std::uint64_t value, unsigned minDigits, bool lower) {
  const char *set = lower ? kLower : kUpper;
  char digits[16];
  std::size_t n = 0;
  // The body runs at least once, so zero yields one digit. Digits come lowest first, 0x2A as 'A'
  // then '2', and are read backwards below.
  do {
    digits[n++] = set[value & 15];
    value >>= 4;
  } while (value != 0);
  std::string out;
  // Counting starts at the digits already made: 0x2A with `minDigits` 4 gets two zeros.
  for (std::size_t pad = n; pad < minDigits && pad < sizeof digits; ++pad) {
    out += '0';
  }
  while (n != 0) {
    out += digits[--n];
  }
  return out;
}

std::string Hex(std::uint64_t value) {
  return "0x" + HexDigits(value);
}

void AppendHexByte(std::string &out, std::uint8_t byte, bool lower) {
  const char *set = lower ? kLower : kUpper;
  out += set[byte >> 4];
  out += set[byte & 15];
}

std::string HexBytes(const std::uint8_t *data, std::size_t size, bool lower) {
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    AppendHexByte(out, data[i], lower);
  }
  return out;
}

void AppendEscapedByte(std::string &out, std::uint8_t byte) {
  out += "\\x";
  AppendHexByte(out, byte);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace support
