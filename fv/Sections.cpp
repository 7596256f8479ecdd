// Section headers.
#include "Sections.h"

#include <lzma.h>

#include "Layout.h"

namespace fv {

namespace {

// The CRC-32 field that follows the GUID-defined header of a CRC-32 section.
constexpr std::uint64_t kCrc32Size = 4;

// The range is checked first because lzma_crc32 takes a bare pointer and length and knows no
// bounds. The last argument, 0, starts a new checksum.
std::uint32_t Crc32(const Bytes &buffer, std::uint64_t offset, std::uint64_t length) {
  CheckRange(buffer.size(), offset, length, "CRC-32 data");
  return lzma_crc32(buffer.data() + offset, length, 0);
}

} // namespace

std::vector<SectionEntry> ReadSections(const Bytes &buffer, std::uint64_t start, std::uint64_t end,
                                       Budget &run) {
  // Must come before end - start is formed, since the unsigned difference would wrap to a huge
  // length.
  if (end < start) {
    throw FvError("a list of sections ends before it starts");
  }
  CheckRange(buffer.size(), start, end - start, "a list of sections");
  std::vector<SectionEntry> sections;
  std::uint64_t p = start;
  while (p < end) {
    run.takeEntry();
    if (end - p < kSectionHeaderSize) {
      throw FvError("a section header at " + Hex(p) + " is truncated");
    }
    SectionEntry s{p, kSectionHeaderSize, Read24(buffer, p, "a section header"),
                   Read8(buffer, p + 3, "a section header")};
    // The 24-bit size is here only a marker; the real size is in the 32-bit field after it, so the
    // longer header must be checked for room first.
    if (s.size == kSectionSizeExtended) {
      if (end - p < kSectionHeader2Size) {
        throw FvError("a section header at " + Hex(p) + " is truncated");
      }
      s.headerSize = kSectionHeader2Size;
      s.size = Read32(buffer, p + 4, "a section header");
    }
    // The lower bound also keeps the walk moving, as a size of 0 would leave p in place. Comparing
    // with end - p avoids a sum that could overflow.
    if (s.size < s.headerSize || s.size > end - p) {
      throw FvError("a section at " + Hex(p) + " records the size " + Hex(s.size) +
                    ", which does not fit its file");
    }
    sections.push_back(s);
    // Alignment counts from start, not from the buffer: with start 0x12 and a first section of 5
    // bytes, the next begins at 0x1A, not 0x18. Padding may carry p past end, which simply ends
    // the loop.
    p = start + AlignUp(p - start + s.size, kSectionAlignment);
  }
  return sections;
}

GuidedSection ReadGuidedSection(const Bytes &buffer, const SectionEntry &s) {
  std::uint64_t h = s.offset + s.headerSize;
  // The subtraction relies on s.size being at least s.headerSize, which ReadSections has checked
  // for its entries.
  if (s.size - s.headerSize < kGuidedHeaderSize) {
    throw FvError("a GUID-defined section at " + Hex(s.offset) + " is truncated");
  }
  GuidedSection g{ReadGuid(buffer, h + kGuidedDefinition, "a GUID-defined section"),
                  Read16(buffer, h + kGuidedDataOffset, "a GUID-defined section"),
                  Read16(buffer, h + kGuidedAttributes, "a GUID-defined section"),
                  GuidedKind::Plain};
  if (g.dataOffset < s.headerSize + kGuidedHeaderSize || g.dataOffset > s.size) {
    throw FvError("a GUID-defined section at " + Hex(s.offset) + " has its data outside itself");
  }
  // The known GUIDs are tested before the attributes, so an LZMA or CRC-32 section that sets the
  // processing-required bit is still read as its own kind and not as Unknown.
  if (g.definition == kLzmaSection) {
    g.kind = GuidedKind::Lzma;
  } else if (g.definition == kCrc32Section) {
    g.kind = GuidedKind::Crc32;
    if (g.dataOffset < s.headerSize + kGuidedHeaderSize + kCrc32Size) {
      throw FvError("a CRC-32 section at " + Hex(s.offset) + " has no room for its CRC");
    }
    std::uint32_t stored = Read32(buffer, h + kGuidedHeaderSize, "a CRC-32 section");
    if (Crc32(buffer, s.offset + g.dataOffset, s.size - g.dataOffset) != stored) {
      throw FvError("a CRC-32 section at " + Hex(s.offset) + " does not match its data");
    }
  } else if ((g.attributes & kGuidedProcessingRequired) != 0) {
    g.kind = GuidedKind::Unknown;
  } else if ((g.attributes & kGuidedAuthStatusValid) != 0) {
    g.kind = GuidedKind::Sealed;
  }
  return g;
}

void SealCrc32Section(Bytes &section, std::uint64_t headerSize, std::uint64_t dataOffset) {
  // A length of 0 still proves that dataOffset lies within the section, so the size computed from
  // it below cannot wrap. The data must be final by now, as the CRC covers everything from
  // dataOffset to the end.
  CheckRange(section.size(), dataOffset, 0, "a CRC-32 section");
  WriteLe(section, headerSize + kGuidedHeaderSize, 4,
          Crc32(section, dataOffset, section.size() - dataOffset));
}

std::string DescribeGuided(const GuidedSection &g, const SectionEntry &s) {
  return FormatGuid(g.definition) + " at " + Hex(s.offset);
}

Bytes MakeSection(std::uint8_t type, const Bytes &payload) {
  std::uint64_t size = payload.size() + kSectionHeaderSize;
  Bytes out;
  // A total equal to the marker needs the long form too: a payload of 0xFFFFFA bytes gives
  // 0xFFFFFE and stays short, while one byte more would give 0xFFFFFF and be read as the marker.
  if (size < kSectionSizeExtended) {
    out.resize(kSectionHeaderSize);
    WriteLe(out, 0, 3, size);
  } else {
    size = payload.size() + kSectionHeader2Size;
    if (size > 0xFFFFFFFFull) {
      throw FvError("a section would exceed 4 GiB");
    }
    out.resize(kSectionHeader2Size);
    WriteLe(out, 0, 3, kSectionSizeExtended);
    WriteLe(out, 4, 4, size);
  }
  out[3] = type;
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

void AppendSection(Bytes &out, const Bytes &section) {
  // Padding goes before a section, never after it, so the buffer ends with the last section's own
  // bytes.
  out.resize(AlignUp(out.size(), kSectionAlignment), 0);
  out.insert(out.end(), section.begin(), section.end());
}

Bytes Ucs2(const std::string &text, const char *what) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    // Length 0 marks a byte that cannot start a character: a stray continuation byte, or 0xC0 and
    // 0xC1, which could only encode ASCII in overlong form.
    unsigned length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : 0;
    if (b >= 0xF0 && b <= 0xF4) {
      throw FvError(std::string(what) + " holds a character above U+FFFF, which UCS-2 cannot hold");
    }
    if (length == 0 || text.size() - i < length) {
      throw FvError(std::string(what) + " is not well-formed UTF-8");
    }
    // The lead byte gives the top bits and each continuation byte adds six: E2 82 AC goes 0x2,
    // 0x82, 0x20AC, and is stored as AC 20.
    unsigned c = length == 1 ? b : length == 2 ? b & 0x1Fu : b & 0x0Fu;
    for (unsigned k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        throw FvError(std::string(what) + " is not well-formed UTF-8");
      }
      c = c << 6 | (next & 0x3Fu);
    }
    // Rejects three-byte forms of values that fit in two, and surrogates, which are not characters
    // by themselves.
    if ((length == 3 && c < 0x800) || (c >= 0xD800 && c <= 0xDFFF)) {
      throw FvError(std::string(what) + " is not well-formed UTF-8");
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      throw FvError(std::string(what) + " holds a control character");
    }
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    i += length;
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::string ReadUcs2(const Bytes &buffer, std::uint64_t offset, std::uint64_t length) {
  CheckRange(buffer.size(), offset, length, "a UCS-2 string");
  std::string text;
  // Stops at the last whole 16-bit unit, so an odd trailing byte is ignored and a missing
  // terminator is no error.
  for (std::uint64_t i = 0; i + 1 < length; i += 2) {
    unsigned c = buffer[offset + i] | (buffer[offset + i + 1] << 8);
    if (c == 0) {
      break;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c <= 0xDFFF)) {
      text.push_back('?');
    } else if (c < 0x80) {
      text.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      text.push_back(static_cast<char>(0xC0 | c >> 6));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xE0 | c >> 12));
      text.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return text;
}

} // namespace fv
