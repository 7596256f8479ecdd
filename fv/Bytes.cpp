// Bounded little-endian access to a byte buffer.
#include "Bytes.h"

#include "support/LittleEndian.h"

namespace fv {

void CheckRange(std::size_t Size, std::uint64_t Offset, std::uint64_t Length, const char *What) {
  if (!support::InRange(Size, Offset, Length)) {
    throw FvError(std::string(What) + " lies outside its container (offset " + Hex(Offset) + ", " +
                  Hex(Length) + " bytes, container " + Hex(Size) + " bytes)");
  }
}

std::uint64_t ReadLe(const Bytes &Buffer, std::uint64_t Offset, unsigned Width, const char *What) {
  CheckRange(Buffer.size(), Offset, Width, What);
  return support::LeReader(Buffer.data(), Buffer.size()).read(Offset, Width);
}

void WriteLe(Bytes &Buffer, std::uint64_t Offset, unsigned Width, std::uint64_t Value) {
  CheckRange(Buffer.size(), Offset, Width, "a written field");
  support::LeWriter(Buffer.data(), Buffer.size()).write(Offset, Width, Value);
}

Bytes Slice(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Length, const char *What) {
  CheckRange(Buffer.size(), Offset, Length, What);
  return Bytes(Buffer.begin() + static_cast<std::ptrdiff_t>(Offset),
               Buffer.begin() + static_cast<std::ptrdiff_t>(Offset + Length));
}

} // namespace fv
