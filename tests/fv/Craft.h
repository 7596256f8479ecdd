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
fv::Bytes XipPe32(std::uint32_t alignment, std::uint32_t base);

// The file offset of the relocated word of XipPe32(Alignment, ...).
inline std::uint64_t XipPe32Word(std::uint32_t alignment) {
  return alignment;
}

// The offset of the section table in a PE32 image.
std::uint64_t SectionTable(const fv::Bytes &pe);

// The TE form of a PE32 image: a 40-byte TE header in place of the headers before the section
// table.
fv::Bytes PeToTe(const fv::Bytes &pe);

// A GUID of sixteen bytes of Byte.
fv::Guid Named(std::uint8_t byte);

// Sections one after another, each at a 4-byte offset.
fv::Bytes Sections(const std::vector<fv::Bytes> &list);

// A GUID-defined section of Definition with Attributes around Data; with Crc, a CRC-32 field
// (holding the CRC of Data) after the header.
fv::Bytes Guided(const fv::Guid &definition, std::uint16_t attributes, const fv::Bytes &data,
                 bool crc = false);

// An LZMA section that unpacks to Data.
fv::Bytes Lzma(const fv::Bytes &data);

// A firmware file, sealed for a volume whose erased bits are 1.
fv::Bytes File(const fv::Guid &name, std::uint8_t type, const fv::Bytes &data,
               std::uint8_t attributes = 0);

// An FFS2 volume of Length bytes (erased bits 1) holding Files at 8-byte offsets, named Name
// (an extension header) when given; Alignment is log2 of its alignment attribute.
fv::Bytes Volume(const std::vector<fv::Bytes> &files, std::uint64_t length,
                 std::optional<fv::Guid> name = std::nullopt, unsigned alignment = 4);

} // namespace craft
