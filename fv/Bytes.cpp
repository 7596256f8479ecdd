// Bounded little-endian access to a byte buffer.
#include "Bytes.h"

#include "support/LittleEndian.h"

namespace fv {

void CheckRange(std::size_t size, std::uint64_t offset, std::uint64_t length, const char *what) {
  if (!support::InRange(size, offset, length)) {
    throw FvError(std::string(what) + " lies outside its container (offset " + Hex(offset) + ", " +
                  Hex(length) + " bytes, container " + Hex(size) + " bytes)");
  }
}

std::uint64_t ReadLe(const Bytes &buffer, std::uint64_t offset, unsigned width, const char *what) {
  CheckRange(buffer.size(), offset, width, what);
  return support::LeReader(buffer.data(), buffer.size()).read(offset, width);
}

void WriteLe(Bytes &buffer, std::uint64_t offset, unsigned width, std::uint64_t value) {
  CheckRange(buffer.size(), offset, width, "a written field");
  support::LeWriter(buffer.data(), buffer.size()).write(offset, width, value);
}

Bytes Slice(const Bytes &buffer, std::uint64_t offset, std::uint64_t length, const char *what) {
  CheckRange(buffer.size(), offset, length, what);
  return Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
               buffer.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

} // namespace fv
