// GUIDs in their 16-byte firmware layout (Data1, Data2 and Data3 little-endian, then eight bytes)
// and in their registry text form "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

using Guid = std::array<std::uint8_t, 16>;

// Parses the registry form (hex digits of either case, dashes at 8, 13, 18 and 23, nothing
// else) into `out`, in the firmware layout. Returns false, leaving `out` as it was, when `text`
// is anything else.
bool ParseGuid(std::string_view text, Guid &out);

// The registry form, upper case, of the 16 bytes at `bytes` (the firmware layout).
std::string FormatGuid(const std::uint8_t *bytes);
inline std::string FormatGuid(const Guid &value) {
  return FormatGuid(value.data());
}

} // namespace support
