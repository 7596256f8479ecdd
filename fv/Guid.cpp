// GUID text and byte forms.
#include "Guid.h"

#include "support/Guid.h"

namespace fv {

Guid ParseGuid(const std::string &text) {
  Guid value{};
  if (!support::ParseGuid(text, value)) {
    throw FvError("'" + text + "' is not a GUID");
  }
  return value;
}

std::string FormatGuid(const Guid &g) {
  return support::FormatGuid(g);
}

Guid ReadGuid(const Bytes &buffer, std::uint64_t offset, const char *what) {
  CheckRange(buffer.size(), offset, 16, what);
  Guid value;
  for (unsigned i = 0; i < 16; ++i) {
    value[i] = buffer[offset + i];
  }
  return value;
}

void WriteGuid(Bytes &buffer, std::uint64_t offset, const Guid &value) {
  CheckRange(buffer.size(), offset, 16, "a written GUID");
  for (unsigned i = 0; i < 16; ++i) {
    buffer[offset + i] = value[i];
  }
}

const Guid kFfs2FileSystem = ParseGuid("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
const Guid kFfs3FileSystem = ParseGuid("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
const Guid kLzmaSection = ParseGuid("EE4E5898-3914-4259-9D6E-DC7BD79403CF");
const Guid kCrc32Section = ParseGuid("FC1BCDB0-7D31-49AA-936A-A4600D9DD083");
const Guid kPeiAprioriFile = ParseGuid("1B45CC0A-156A-428A-AF62-49864DA0E6E6");
const Guid kDxeAprioriFile = ParseGuid("FC510EE7-FFDC-11D4-BD41-0080C73C8881");

} // namespace fv
