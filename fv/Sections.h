// Reading and writing the sections of a firmware file (or of unpacked section data).
#pragma once

#include <string>
#include <vector>

#include "Guid.h"

namespace fv {

struct SectionEntry {
  std::uint64_t Offset;     // from the start of the buffer
  std::uint64_t HeaderSize; // 4, or 8 with the 32-bit size
  std::uint64_t Size;       // header included
  std::uint8_t Type;
};

// The sections in [Start, End) of Buffer, each at a 4-byte offset from Start. Throws FvError when
// a section is truncated or runs past End.
std::vector<SectionEntry> ReadSections(const Bytes &Buffer, std::uint64_t Start, std::uint64_t End);

struct GuidedSection {
  Guid Definition;
  std::uint64_t DataOffset; // from the section's start
  std::uint16_t Attributes;
};

// The header of a GUID-defined section. Throws FvError when its data offset is out of range.
GuidedSection ReadGuidedSection(const Bytes &Buffer, const SectionEntry &Section);

// A section of Type holding Payload, with the 32-bit size form when it needs it.
Bytes MakeSection(std::uint8_t Type, const Bytes &Payload);

// Appends Section to Out at the next 4-byte offset, padding with zeros.
void AppendSection(Bytes &Out, const Bytes &Section);

// Payload of a user-interface section: Text in UCS-2 with its terminating zero.
Bytes Ucs2(const std::string &Text);

// The text of a UCS-2 string of Length bytes at Offset, up to its terminating zero; characters
// outside ASCII become '?'.
std::string ReadUcs2(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Length);

} // namespace fv
