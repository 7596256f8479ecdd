// Section headers.
#include "Sections.h"

#include "Layout.h"

namespace fv {

std::vector<SectionEntry> ReadSections(const Bytes &Buffer, std::uint64_t Start,
                                       std::uint64_t End) {
  CheckRange(Buffer.size(), Start, End - Start, "a list of sections");
  std::vector<SectionEntry> Sections;
  std::uint64_t P = Start;
  while (P < End) {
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
                  Read16(Buffer, H + kGuidedAttributes, "a GUID-defined section")};
  if (G.DataOffset < S.HeaderSize + kGuidedHeaderSize || G.DataOffset > S.Size) {
    throw FvError("a GUID-defined section at " + Hex(S.Offset) + " has its data outside itself");
  }
  return G;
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

Bytes Ucs2(const std::string &Text) {
  Bytes Out;
  for (char C : Text) {
    Out.push_back(static_cast<std::uint8_t>(C));
    Out.push_back(0);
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
    Text.push_back(C >= 0x20 && C < 0x7F ? static_cast<char>(C) : '?');
  }
  return Text;
}

} // namespace fv
