// Reading and writing the sections of a firmware file (or of unpacked section data).
#pragma once

#include <string>
#include <vector>

#include "Budget.h"
#include "Guid.h"

namespace fv {

struct SectionEntry {
  std::uint64_t offset;     // from the start of the buffer
  std::uint64_t headerSize; // 4, or 8 with the 32-bit size
  std::uint64_t size;       // header included
  std::uint8_t type;
};

// The sections in [Start, End) of Buffer, each at a 4-byte offset from Start, each taken from
// Run. Throws FvError when a section is truncated or runs past End, or when Run is spent.
std::vector<SectionEntry> ReadSections(const Bytes &buffer, std::uint64_t start, std::uint64_t end,
                                       Budget &run);

// How the data of a GUID-defined section is read, from its GUID and its attributes.
enum class GuidedKind {
  Lzma,    // an LZMA stream that unpacks to sections
  Crc32,   // sections, with a CRC-32 of them in the header
  Plain,   // sections, with no integrity data
  Sealed,  // sections, with integrity data of a kind the tool does not know: read, never resealed
  Unknown, // processing of a kind the tool does not know is required: never read as sections
};

struct GuidedSection {
  Guid definition;
  std::uint64_t dataOffset; // from the section's start
  std::uint16_t attributes;
  GuidedKind kind;
};

// The attribute bits of a GUID-defined section.
constexpr std::uint16_t kGuidedProcessingRequired = 0x01;
constexpr std::uint16_t kGuidedAuthStatusValid = 0x02;

// The header of a GUID-defined section. Throws FvError when its data offset is out of range, or
// for a CRC-32 section whose header is too short or whose CRC does not match its data.
GuidedSection ReadGuidedSection(const Bytes &buffer, const SectionEntry &section);

// Writes the CRC-32 of the data of the CRC-32 section that Section holds (its header first).
void SealCrc32Section(Bytes &section, std::uint64_t headerSize, std::uint64_t dataOffset);

// A short text for a GUID-defined section of unknown kind, for error lines: "GUID at OFFSET".
std::string DescribeGuided(const GuidedSection &g, const SectionEntry &s);

// A section of Type holding Payload, with the 32-bit size form when it needs it.
Bytes MakeSection(std::uint8_t type, const Bytes &payload);

// Appends Section to Out at the next 4-byte offset, padding with zeros.
void AppendSection(Bytes &out, const Bytes &section);

// Payload of a user-interface or version section: Text (UTF-8) in UCS-2 with its terminating zero.
// What names the text in error lines. Throws FvError for text that is not well-formed UTF-8, a
// character that UCS-2 cannot hold (above U+FFFF), or a control character.
Bytes Ucs2(const std::string &text, const char *what);

// The text (UTF-8) of a UCS-2 string of Length bytes at Offset, up to its terminating zero;
// control characters and unpaired surrogates become '?'.
std::string ReadUcs2(const Bytes &buffer, std::uint64_t offset, std::uint64_t length);

} // namespace fv
