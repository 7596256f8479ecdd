// GUIDs in their 16-byte firmware layout (Data1, Data2, Data3 little-endian, then eight bytes), and
// the GUIDs that the tool knows by name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Bytes.h"
#include "support/Guid.h"

namespace fv {

using Guid = support::Guid;

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (either case). Throws FvError when malformed.
Guid ParseGuid(const std::string &text);

// The registry form, upper case.
std::string FormatGuid(const Guid &value);

// The 16 bytes at Offset of Buffer.
Guid ReadGuid(const Bytes &buffer, std::uint64_t offset, const char *what);

// Stores Value at Offset of Buffer.
void WriteGuid(Bytes &buffer, std::uint64_t offset, const Guid &value);

// File systems of firmware volumes.
extern const Guid kFfs2FileSystem; // 8C8CE578-8A3D-4F1C-9935-896185C32DD3
extern const Guid kFfs3FileSystem; // 5473C07A-3DCB-4DCA-BD6F-1E9689E7349A
// The GUID-defined section whose data is an LZMA stream.
extern const Guid kLzmaSection; // EE4E5898-3914-4259-9D6E-DC7BD79403CF
// The GUID-defined section whose header holds a CRC-32 of its data.
extern const Guid kCrc32Section; // FC1BCDB0-7D31-49AA-936A-A4600D9DD083
// The name of the file that lists the PEIMs to dispatch first.
extern const Guid kPeiAprioriFile; // 1B45CC0A-156A-428A-AF62-49864DA0E6E6
// The name of the file that lists the drivers to dispatch first after PEI.
extern const Guid kDxeAprioriFile; // FC510EE7-FFDC-11D4-BD41-0080C73C8881

} // namespace fv
