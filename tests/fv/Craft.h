// Crafted inputs for the cpboot-fv tests: a PE32 image laid out to execute in place, its TE form,
// and sections, firmware files and volumes built byte by byte.
#pragma once

#include <optional>
#include <vector>

#include "Guid.h"

namespace craft {

// An IA-32 PE32 image whose headers, one code section and one relocation section each take
// Alignment bytes (its section and file alignment), based at Base. The code section's first word
// holds the address of its ninth byte, patched by the image's only relocation.
fv::Bytes XipPe32(std::uint32_t Alignment, std::uint32_t Base);

// The file offset of the relocated word of XipPe32(Alignment, ...).
inline std::uint64_t XipPe32Word(std::uint32_t Alignment) {
  return Alignment;
}

// The offset of the section table in a PE32 image.
std::uint64_t SectionTable(const fv::Bytes &Pe);

// The TE form of a PE32 image: a 40-byte TE header in place of the headers before the section
// table.
fv::Bytes PeToTe(const fv::Bytes &Pe);

// A GUID of sixteen bytes of Byte.
fv::Guid Named(std::uint8_t Byte);

// Sections one after another, each at a 4-byte offset.
fv::Bytes Sections(const std::vector<fv::Bytes> &List);

// A GUID-defined section of Definition with Attributes around Data; with Crc, a CRC-32 field
// (holding the CRC of Data) after the header.
fv::Bytes Guided(const fv::Guid &Definition, std::uint16_t Attributes, const fv::Bytes &Data,
                 bool Crc = false);

// An LZMA section that unpacks to Data.
fv::Bytes Lzma(const fv::Bytes &Data);

// A firmware file, sealed for a volume whose erased bits are 1.
fv::Bytes File(const fv::Guid &Name, std::uint8_t Type, const fv::Bytes &Data,
               std::uint8_t Attributes = 0);

// An FFS2 volume of Length bytes (erased bits 1) holding Files at 8-byte offsets, named Name
// (an extension header) when given; Alignment is log2 of its alignment attribute.
fv::Bytes Volume(const std::vector<fv::Bytes> &Files, std::uint64_t Length,
                 std::optional<fv::Guid> Name = std::nullopt, unsigned Alignment = 4);

} // namespace craft
