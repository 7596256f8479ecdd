#include "TeImage.h"

#include <cstring>

namespace imagetool {

std::vector<uint8_t> MakeTe(const PeFile &in) {
  const uint32_t stripped = in.sectionTable();
  const uint16_t subsystem = in.u16(in.optionalHeader() + 68);
  if (stripped > 0xFFFF || stripped < kTeHeaderSize || in.sections.size() > 0xFF ||
      subsystem > 0xFF) {
    throw ImageError("the image's headers do not fit a TE header");
  }
  std::vector<uint8_t> out(kTeHeaderSize + in.bytes.size() - stripped, 0);
  auto put = [&](uint32_t at, uint64_t v, int size) {
    for (int i = 0; i < size; ++i) {
      out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
  };
  put(0, kTeSignature, 2);
  put(2, in.u16(in.fileHeader()), 2);
  put(4, in.sections.size(), 1);
  put(5, subsystem, 1);
  put(6, stripped, 2);
  put(8, in.optional32(16), 4);  // AddressOfEntryPoint
  put(12, in.optional32(20), 4); // BaseOfCode
  put(16, in.optional32(28), 8); // ImageBase
  put(24, in.directoryRva(pe::kBaseRelocDirectory), 4);
  put(28, in.directorySize(pe::kBaseRelocDirectory), 4);
  put(32, in.directoryRva(pe::kDebugDirectory), 4);
  put(36, in.directorySize(pe::kDebugDirectory), 4);
  std::memcpy(&out[kTeHeaderSize], &in.bytes[stripped], in.bytes.size() - stripped);
  return out;
}

} // namespace imagetool
