// PE32 and TE headers, base relocations.
#include "XipImage.h"

#include <vector>

namespace fv {

namespace {

constexpr std::uint64_t kTeHeaderSize = 40;
constexpr std::uint16_t kTeSignature = 0x5A56;  // "VZ"
constexpr std::uint16_t kDosSignature = 0x5A4D; // "MZ"
constexpr std::uint32_t kPeSignature = 0x00004550;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr unsigned kRelocDirectory = 5;

struct SectionMap {
  std::uint64_t VirtualAddress, VirtualSize, RawOffset, RawSize;
};

// What the rebase needs: where the image base is recorded, the relocation directory and the map
// from relative addresses to file offsets.
struct Layout {
  XipImageInfo Info;
  std::uint64_t BaseField;
  unsigned BaseWidth;
  std::uint64_t RelocRva, RelocSize;
  std::uint64_t HeaderRva, HeaderSize; // the headers' range, as relative addresses
  std::int64_t RvaToFile;              // file offset minus relative address
  std::vector<SectionMap> Sections;
};

std::uint64_t LowestPowerOfTwo(std::uint64_t Value) {
  return Value & (~Value + 1);
}

Layout ReadLayout(const Bytes &Image, bool Te) {
  Layout L{};
  L.Info.Te = Te;
  std::uint64_t SectionTable, Count;
  if (Te) {
    if (Read16(Image, 0, "a TE header") != kTeSignature) {
      throw FvError("the image is not a TE image");
    }
    Count = Read8(Image, 4, "a TE header");
    std::uint64_t Stripped = Read16(Image, 6, "a TE header");
    if (Stripped < kTeHeaderSize) {
      throw FvError("the TE image strips fewer bytes than its own header");
    }
    L.RvaToFile = static_cast<std::int64_t>(kTeHeaderSize) - static_cast<std::int64_t>(Stripped);
    L.BaseField = 16;
    L.BaseWidth = 8;
    L.RelocRva = Read32(Image, 24, "a TE header");
    L.RelocSize = Read32(Image, 28, "a TE header");
    SectionTable = kTeHeaderSize;
    L.HeaderRva = Stripped - kTeHeaderSize;
    L.HeaderSize = kTeHeaderSize + Count * kSectionHeaderSize;
    L.Info.StartToBase = 0 - L.HeaderRva;
  } else {
    if (Read16(Image, 0, "a DOS header") != kDosSignature) {
      throw FvError("the image is not a PE32 image");
    }
    std::uint64_t Pe = Read32(Image, 0x3C, "a DOS header");
    if (Read32(Image, Pe, "a PE header") != kPeSignature) {
      throw FvError("the image is not a PE32 image");
    }
    Count = Read16(Image, Pe + 6, "a PE header");
    std::uint64_t OptionalSize = Read16(Image, Pe + 20, "a PE header");
    std::uint64_t Opt = Pe + 24;
    std::uint16_t Magic = Read16(Image, Opt, "a PE optional header");
    if (Magic != kPe32Magic && Magic != kPe32PlusMagic) {
      throw FvError("the image has an unknown optional-header magic");
    }
    bool Plus = Magic == kPe32PlusMagic;
    L.BaseField = Opt + (Plus ? 24 : 28);
    L.BaseWidth = Plus ? 8 : 4;
    std::uint64_t DirCount = Read32(Image, Opt + (Plus ? 108 : 92), "a PE optional header");
    std::uint64_t Dirs = Opt + (Plus ? 112 : 96);
    if (DirCount > kRelocDirectory) {
      L.RelocRva = Read32(Image, Dirs + 8 * kRelocDirectory, "a PE data directory");
      L.RelocSize = Read32(Image, Dirs + 8 * kRelocDirectory + 4, "a PE data directory");
    }
    std::uint64_t SectionAlignment = Read32(Image, Opt + 32, "a PE optional header");
    if (SectionAlignment == 0 || LowestPowerOfTwo(SectionAlignment) != SectionAlignment) {
      throw FvError("the image's section alignment is not a power of two");
    }
    L.Info.Alignment = SectionAlignment;
    SectionTable = Opt + OptionalSize;
    L.HeaderRva = 0;
    L.HeaderSize = Read32(Image, Opt + 60, "a PE optional header");
    L.RvaToFile = 0;
    L.Info.StartToBase = 0;
  }
  L.Info.ImageBase = ReadLe(Image, L.BaseField, L.BaseWidth, "the image base");
  std::uint64_t Alignment = 4096;
  for (std::uint64_t I = 0; I < Count; ++I) {
    std::uint64_t H = SectionTable + I * kSectionHeaderSize;
    SectionMap S{
        Read32(Image, H + 12, "a section header"), Read32(Image, H + 8, "a section header"),
        Read32(Image, H + 20, "a section header"), Read32(Image, H + 16, "a section header")};
    if (S.RawSize != 0) {
      // In place, a section's bytes in the file are its bytes in memory.
      std::int64_t FileOffset = static_cast<std::int64_t>(S.RawOffset) + L.RvaToFile;
      if (S.RawOffset != S.VirtualAddress || FileOffset < 0) {
        throw FvError("the image cannot execute in place: its file layout differs from its "
                      "memory layout");
      }
      CheckRange(Image.size(), static_cast<std::uint64_t>(FileOffset), S.RawSize,
                 "an image section");
      S.RawOffset = static_cast<std::uint64_t>(FileOffset);
    }
    if (S.VirtualSize > S.RawSize) {
      throw FvError("the image cannot execute in place: a section has zero-filled data");
    }
    if (S.VirtualAddress != 0) {
      Alignment = std::min(Alignment, LowestPowerOfTwo(S.VirtualAddress));
    }
    L.Sections.push_back(S);
  }
  if (Te) {
    L.Info.Alignment = Alignment;
  }
  L.Info.HasRelocations = L.RelocSize != 0;
  return L;
}

// The file offset of Length bytes at relative address Rva.
std::uint64_t FileOffsetOf(const Layout &L, std::uint64_t Rva, std::uint64_t Length) {
  for (const SectionMap &S : L.Sections) {
    if (Rva >= S.VirtualAddress && Rva - S.VirtualAddress < S.RawSize &&
        Length <= S.RawSize - (Rva - S.VirtualAddress)) {
      return S.RawOffset + (Rva - S.VirtualAddress);
    }
  }
  if (Rva >= L.HeaderRva && Rva - L.HeaderRva < L.HeaderSize &&
      Length <= L.HeaderSize - (Rva - L.HeaderRva)) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(Rva) + L.RvaToFile);
  }
  throw FvError("a relocation refers to " + Hex(Rva) + ", outside the image's sections");
}

} // namespace

XipImageInfo ReadXipImage(const Bytes &Image, bool Te) {
  return ReadLayout(Image, Te).Info;
}

std::uint64_t StartResidue(const XipImageInfo &Info) {
  return (0 - Info.StartToBase) & (Info.Alignment - 1);
}

void RebaseXipImage(Bytes &Image, bool Te, std::uint64_t Address) {
  Layout L = ReadLayout(Image, Te);
  std::uint64_t NewBase = Address + L.Info.StartToBase;
  std::uint64_t Delta = NewBase - L.Info.ImageBase;
  if (L.BaseWidth == 4 && NewBase > 0xFFFFFFFFull) {
    throw FvError("the image would run above 4 GiB");
  }
  WriteLe(Image, L.BaseField, L.BaseWidth, NewBase);
  if (L.RelocSize == 0) {
    return;
  }
  std::uint64_t Dir = FileOffsetOf(L, L.RelocRva, L.RelocSize);
  std::uint64_t P = 0;
  while (P + 8 <= L.RelocSize) {
    std::uint64_t Page = Read32(Image, Dir + P, "a relocation block");
    std::uint64_t BlockSize = Read32(Image, Dir + P + 4, "a relocation block");
    if (BlockSize < 8 || BlockSize > L.RelocSize - P) {
      throw FvError("a relocation block has a bad size");
    }
    for (std::uint64_t E = 8; E + 2 <= BlockSize; E += 2) {
      std::uint16_t Entry = Read16(Image, Dir + P + E, "a relocation entry");
      unsigned Kind = Entry >> 12;
      std::uint64_t Rva = Page + (Entry & 0xFFF);
      if (Kind == 0) { // padding
        continue;
      }
      unsigned Width = Kind == 3 ? 4 : Kind == 10 ? 8 : 0;
      if (Width == 0) {
        throw FvError("the image has a relocation of kind " + std::to_string(Kind) +
                      ", which the tool does not apply");
      }
      std::uint64_t At = FileOffsetOf(L, Rva, Width);
      WriteLe(Image, At, Width, ReadLe(Image, At, Width, "a relocated field") + Delta);
    }
    P += BlockSize;
  }
}

} // namespace fv
