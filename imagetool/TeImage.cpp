/*
 * Builds the TE image in one pass: check that the PE32 values fit the narrower fields, write the
 * header, copy the rest, then parse the result again before returning it.
 */
#include "TeImage.h"

#include <cstring>

#include "pecoff/Relocations.h"
#include "support/LittleEndian.h"

namespace imagetool {

using namespace pecoff;

std::vector<uint8_t> MakeTe(const PeFile &in) {
  const ImageHeaders &h = in.headers;
  const uint32_t stripped = h.sectionTable;
  // The stripped size has 16 bits in the TE header, the section count and subsystem 8 each. A
  // section table below offset 40 would make the output longer than the input.
  if (stripped > 0xFFFF || stripped < kTeHeaderSize || h.sections.size() > 0xFF ||
      h.subsystem > 0xFF) {
    throw ImageError("the image's headers do not fit a TE header");
  }
  std::vector<uint8_t> out(kTeHeaderSize + in.bytes.size() - stripped, 0);
  support::LeWriter header(out.data(), out.size());
  auto put = [&](uint32_t at, uint64_t v, unsigned size) { header.write(at, size, v); };
  put(kTeSignatureField, kTeSignature, 2);
  put(kTeMachine, h.machine, 2);
  put(kTeSectionCount, h.sections.size(), 1);
  put(kTeSubsystem, h.subsystem, 1);
  put(kTeStrippedSize, stripped, 2);
  put(kTeEntryPoint, h.entryPoint, 4);
  put(kTeBaseOfCode, h.baseOfCode, 4);
  put(kTeImageBase, h.imageBase, 8);
  // The order is fixed by the format: a TE directory is known by its position, relocations first.
  const DataDirectory kept[kTeDirectoryCount] = {h.directory(kBaseRelocDirectory),
                                                 h.directory(kDebugDirectory)};
  for (uint32_t d = 0; d < kTeDirectoryCount; ++d) {
    put(kTeDirectories + kDirectorySize * d, kept[d].rva, 4);
    put(kTeDirectories + kDirectorySize * d + 4, kept[d].size, 4);
  }
  // With the section table at 0x138, 312 bytes give way to 40, so everything copied moves down by
  // 272.
  std::memcpy(&out[kTeHeaderSize], &in.bytes[stripped], in.bytes.size() - stripped);
  // The result must be a TE image that the reader accepts as one that executes in place.
  const ImageHeaders te = ParseHeaders(out.data(), out.size(), Form::Te);
  CheckExecutesInPlace(te);
  ParseRelocations(te, out.data(), out.size());
  return out;
}

} // namespace imagetool
