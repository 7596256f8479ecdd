// Section headers.
#include "Sections.h"

#include <lzma.h>

#include "Layout.h"

namespace fv {

namespace {

// The CRC-32 field that follows the GUID-defined header of a CRC-32 section.
constexpr std::uint64_t kCrc32Size = 4;

std::uint32_t Crc32(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Length) {
  CheckRange(Buffer.size(), Offset, Length, "CRC-32 data");
  return lzma_crc32(Buffer.data() + Offset, Length, 0);
}

} // namespace

std::vector<SectionEntry> ReadSections(const Bytes &Buffer, std::uint64_t Start, std::uint64_t End,
                                       Budget &Run) {
  if (End < Start) {
    throw FvError("a list of sections ends before it starts");
  }
  CheckRange(Buffer.size(), Start, End - Start, "a list of sections");
  std::vector<SectionEntry> Sections;
  std::uint64_t P = Start;
  while (P < End) {
    Run.TakeEntry();
    if (End - P < kSectionHeaderSize) {
      throw FvError("a section header at " + Hex(P) + " is truncated");
    }
    SectionEntry S{P, kSectionHeaderSize, Read24(Buffer, P, "a section header"),
                   Read8(Buffer, P + 3, "a section header")};
    if (S.Size == kSectionSizeExtended) {
      if (End - P < kSectionHeader2Size) {
        throw FvError("a section header at " + Hex(P) + " is truncated");
      }
      S.HeaderSize = kSectionHeader2Size;
      S.Size = Read32(Buffer, P + 4, "a section header");
    }
    if (S.Size < S.HeaderSize || S.Size > End - P) {
      throw FvError("a section at " + Hex(P) + " records the size " + Hex(S.Size) +
                    ", which does not fit its file");
    }
    Sections.push_back(S);
    P = Start + AlignUp(P - Start + S.Size, kSectionAlignment);
  }
  return Sections;
}

GuidedSection ReadGuidedSection(const Bytes &Buffer, const SectionEntry &S) {
  std::uint64_t H = S.Offset + S.HeaderSize;
  if (S.Size - S.HeaderSize < kGuidedHeaderSize) {
    throw FvError("a GUID-defined section at " + Hex(S.Offset) + " is truncated");
  }
  GuidedSection G{ReadGuid(Buffer, H + kGuidedDefinition, "a GUID-defined section"),
                  Read16(Buffer, H + kGuidedDataOffset, "a GUID-defined section"),
                  Read16(Buffer, H + kGuidedAttributes, "a GUID-defined section"),
                  GuidedKind::Plain};
  if (G.DataOffset < S.HeaderSize + kGuidedHeaderSize || G.DataOffset > S.Size) {
    throw FvError("a GUID-defined section at " + Hex(S.Offset) + " has its data outside itself");
  }
  if (G.Definition == kLzmaSection) {
    G.Kind = GuidedKind::Lzma;
  } else if (G.Definition == kCrc32Section) {
    G.Kind = GuidedKind::Crc32;
    if (G.DataOffset < S.HeaderSize + kGuidedHeaderSize + kCrc32Size) {
      throw FvError("a CRC-32 section at " + Hex(S.Offset) + " has no room for its CRC");
    }
    std::uint32_t Stored = Read32(Buffer, H + kGuidedHeaderSize, "a CRC-32 section");
    if (Crc32(Buffer, S.Offset + G.DataOffset, S.Size - G.DataOffset) != Stored) {
      throw FvError("a CRC-32 section at " + Hex(S.Offset) + " does not match its data");
    }
  } else if ((G.Attributes & kGuidedProcessingRequired) != 0) {
    G.Kind = GuidedKind::Unknown;
  } else if ((G.Attributes & kGuidedAuthStatusValid) != 0) {
    G.Kind = GuidedKind::Sealed;
  }
  return G;
}

void SealCrc32Section(Bytes &Section, std::uint64_t HeaderSize, std::uint64_t DataOffset) {
  CheckRange(Section.size(), DataOffset, 0, "a CRC-32 section");
  WriteLe(Section, HeaderSize + kGuidedHeaderSize, 4,
          Crc32(Section, DataOffset, Section.size() - DataOffset));
}

std::string DescribeGuided(const GuidedSection &G, const SectionEntry &S) {
  return FormatGuid(G.Definition) + " at " + Hex(S.Offset);
}

Bytes MakeSection(std::uint8_t Type, const Bytes &Payload) {
  std::uint64_t Size = Payload.size() + kSectionHeaderSize;
  Bytes Out;
  if (Size < kSectionSizeExtended) {
    Out.resize(kSectionHeaderSize);
    WriteLe(Out, 0, 3, Size);
  } else {
    Size = Payload.size() + kSectionHeader2Size;
    if (Size > 0xFFFFFFFFull) {
      throw FvError("a section would exceed 4 GiB");
    }
    Out.resize(kSectionHeader2Size);
    WriteLe(Out, 0, 3, kSectionSizeExtended);
    WriteLe(Out, 4, 4, Size);
  }
  Out[3] = Type;
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  return Out;
}

void AppendSection(Bytes &Out, const Bytes &Section) {
  Out.resize(AlignUp(Out.size(), kSectionAlignment), 0);
  Out.insert(Out.end(), Section.begin(), Section.end());
}

Bytes Ucs2(const std::string &Text, const char *What) {
  Bytes Out;
  for (std::size_t I = 0; I < Text.size();) {
    const auto B = static_cast<std::uint8_t>(Text[I]);
    unsigned Length = B < 0x80 ? 1 : B >= 0xC2 && B <= 0xDF ? 2 : B >= 0xE0 && B <= 0xEF ? 3 : 0;
    if (B >= 0xF0 && B <= 0xF4) {
      throw FvError(std::string(What) + " holds a character above U+FFFF, which UCS-2 cannot hold");
    }
    if (Length == 0 || Text.size() - I < Length) {
      throw FvError(std::string(What) + " is not well-formed UTF-8");
    }
    unsigned C = Length == 1 ? B : Length == 2 ? B & 0x1Fu : B & 0x0Fu;
    for (unsigned K = 1; K < Length; ++K) {
      const auto Next = static_cast<std::uint8_t>(Text[I + K]);
      if ((Next & 0xC0) != 0x80) {
        throw FvError(std::string(What) + " is not well-formed UTF-8");
      }
      C = C << 6 | (Next & 0x3Fu);
    }
    if ((Length == 3 && C < 0x800) || (C >= 0xD800 && C <= 0xDFFF)) {
      throw FvError(std::string(What) + " is not well-formed UTF-8");
    }
    if (C < 0x20 || (C >= 0x7F && C < 0xA0)) {
      throw FvError(std::string(What) + " holds a control character");
    }
    Out.push_back(static_cast<std::uint8_t>(C));
    Out.push_back(static_cast<std::uint8_t>(C >> 8));
    I += Length;
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

std::string ReadUcs2(const Bytes &Buffer, std::uint64_t Offset, std::uint64_t Length) {
  CheckRange(Buffer.size(), Offset, Length, "a UCS-2 string");
  std::string Text;
  for (std::uint64_t I = 0; I + 1 < Length; I += 2) {
    unsigned C = Buffer[Offset + I] | (Buffer[Offset + I + 1] << 8);
    if (C == 0) {
      break;
    }
    if (C < 0x20 || (C >= 0x7F && C < 0xA0) || (C >= 0xD800 && C <= 0xDFFF)) {
      Text.push_back('?');
    } else if (C < 0x80) {
      Text.push_back(static_cast<char>(C));
    } else if (C < 0x800) {
      Text.push_back(static_cast<char>(0xC0 | C >> 6));
      Text.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    } else {
      Text.push_back(static_cast<char>(0xE0 | C >> 12));
      Text.push_back(static_cast<char>(0x80 | (C >> 6 & 0x3F)));
      Text.push_back(static_cast<char>(0x80 | (C & 0x3F)));
    }
  }
  return Text;
}

} // namespace fv
