// Bounded little-endian access to a byte buffer.
#include "Bytes.h"

#include <cstdio>

namespace fv {

void CheckRange(std::size_t Size, std::uint64_t Offset, std::uint64_t Length, const char *What) {
  if (Offset > Size || Length > Size - Offset) {
    throw FvError(std::string(What) + " lies outside its container (offset " + Hex(Offset) + ", " +
                  Hex(Length) + " bytes, container " + Hex(Size) + " bytes)");
  }
}

std::uint64_t ReadLe(const Bytes &Buffer, std::uint64_t Offset, unsigned Width, const char *What) {
  CheckRange(Buffer.size(), Offset, Width, What);
  std::uint64_t Value = 0;
  for (unsigned I = 0; I < Width; ++I) {
    Value |= static_cast<std::uint64_t>(Buffer[Offset + I]) << (8 * I);
  }
  return Value;
}

void WriteLe(Bytes &Buffer, std::uint64_t Offset, unsigned Width, std::uint64_t Value) {
  CheckRange(Buffer.size(), Offset, Width, "a written field");
  for (unsigned I = 0; I < Width; ++I) {
    Buffer[Offset + I] = static_cast<std::uint8_t>(Value >> (8 * I));
  }
}

Bytes Slice(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Length, const char *What) {
  CheckRange(Buffer.size(), Offset, Length, What);
  return Bytes(Buffer.begin() + static_cast<std::ptrdiff_t>(Offset),
               Buffer.begin() + static_cast<std::ptrdiff_t>(Offset + Length));
}

std::string Hex(std::uint64_t Value) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

} // namespace fv
