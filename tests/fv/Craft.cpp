// Crafted inputs for the cpboot-fv tests.
#include "Craft.h"

#include <cstring>

#include "Checksum.h"
#include "Layout.h"
#include "Lzma.h"
#include "Sections.h"

namespace craft {

fv::Bytes XipPe32(std::uint32_t A, std::uint32_t Base) {
  fv::Bytes F(3 * A, 0);
  F[0] = 'M';
  F[1] = 'Z';
  fv::WriteLe(F, 0x3C, 4, 0x40);
  std::memcpy(&F[0x40], "PE\0\0", 4);
  const std::uint64_t Fh = 0x44;
  fv::WriteLe(F, Fh, 2, 0x14C);      // Machine: IA-32
  fv::WriteLe(F, Fh + 2, 2, 2);      // NumberOfSections
  fv::WriteLe(F, Fh + 16, 2, 0xE0);  // SizeOfOptionalHeader
  fv::WriteLe(F, Fh + 18, 2, 0x102); // executable, 32-bit
  const std::uint64_t Oh = Fh + 20;
  fv::WriteLe(F, Oh, 2, 0x10B);           // PE32
  fv::WriteLe(F, Oh + 16, 4, A);          // AddressOfEntryPoint
  fv::WriteLe(F, Oh + 20, 4, A);          // BaseOfCode
  fv::WriteLe(F, Oh + 28, 4, Base);       // ImageBase
  fv::WriteLe(F, Oh + 32, 4, A);          // SectionAlignment
  fv::WriteLe(F, Oh + 36, 4, A);          // FileAlignment
  fv::WriteLe(F, Oh + 56, 4, 3 * A);      // SizeOfImage
  fv::WriteLe(F, Oh + 60, 4, A);          // SizeOfHeaders
  fv::WriteLe(F, Oh + 68, 2, 0x0B);       // Subsystem: boot service driver
  fv::WriteLe(F, Oh + 92, 4, 16);         // NumberOfRvaAndSizes
  fv::WriteLe(F, Oh + 96 + 40, 4, 2 * A); // the base relocation directory
  fv::WriteLe(F, Oh + 96 + 44, 4, 12);
  const std::uint64_t Sh = Oh + 0xE0;
  const char *Names[2] = {".text", ".reloc"};
  for (unsigned I = 0; I < 2; ++I) {
    const std::uint64_t S = Sh + 40 * I;
    std::memcpy(&F[S], Names[I], std::strlen(Names[I]));
    fv::WriteLe(F, S + 8, 4, I == 0 ? 16 : 12);                  // VirtualSize
    fv::WriteLe(F, S + 12, 4, (I + 1) * A);                      // VirtualAddress
    fv::WriteLe(F, S + 16, 4, A);                                // SizeOfRawData
    fv::WriteLe(F, S + 20, 4, (I + 1) * A);                      // PointerToRawData
    fv::WriteLe(F, S + 36, 4, I == 0 ? 0x60000020 : 0x42000040); // code / discardable data
  }
  fv::WriteLe(F, A, 4, Base + A + 8); // the relocated word
  F[A + 4] = 0xC3;                    // ret
  fv::WriteLe(F, 2 * A, 4, A);        // the block of page A
  fv::WriteLe(F, 2 * A + 4, 4, 12);
  fv::WriteLe(F, 2 * A + 8, 2, 0x3000); // HIGHLOW at offset 0
  return F;
}

std::uint64_t SectionTable(const fv::Bytes &Pe) {
  std::uint64_t PeHeader = fv::Read32(Pe, 0x3C, "");
  return PeHeader + 24 + fv::Read16(Pe, PeHeader + 20, "");
}

fv::Bytes PeToTe(const fv::Bytes &Pe) {
  std::uint64_t PeHeader = fv::Read32(Pe, 0x3C, "");
  std::uint64_t Opt = PeHeader + 24;
  std::uint64_t Stripped = SectionTable(Pe);
  fv::Bytes Te(40, 0);
  fv::WriteLe(Te, 0, 2, 0x5A56);
  fv::WriteLe(Te, 2, 2, fv::Read16(Pe, PeHeader + 4, ""));
  Te[4] = static_cast<std::uint8_t>(fv::Read16(Pe, PeHeader + 6, ""));
  Te[5] = static_cast<std::uint8_t>(fv::Read16(Pe, Opt + 68, ""));
  fv::WriteLe(Te, 6, 2, Stripped);
  fv::WriteLe(Te, 8, 4, fv::Read32(Pe, Opt + 16, ""));
  fv::WriteLe(Te, 12, 4, fv::Read32(Pe, Opt + 20, ""));
  fv::WriteLe(Te, 16, 8, fv::Read32(Pe, Opt + 28, ""));
  for (unsigned I = 0; I < 16; ++I) { // the relocation and debug directories
    Te[24 + I] = Pe[Opt + 96 + 5 * 8 + I];
  }
  Te.insert(Te.end(), Pe.begin() + static_cast<std::ptrdiff_t>(Stripped), Pe.end());
  return Te;
}

fv::Guid Named(std::uint8_t Byte) {
  fv::Guid G;
  G.fill(Byte);
  return G;
}

fv::Bytes Sections(const std::vector<fv::Bytes> &List) {
  fv::Bytes Out;
  for (const fv::Bytes &S : List) {
    fv::AppendSection(Out, S);
  }
  return Out;
}

fv::Bytes Guided(const fv::Guid &Definition, std::uint16_t Attributes, const fv::Bytes &Data,
                 bool Crc) {
  fv::Bytes Payload(Crc ? 24 : 20, 0);
  fv::WriteGuid(Payload, 0, Definition);
  fv::WriteLe(Payload, 16, 2, fv::kSectionHeaderSize + Payload.size());
  fv::WriteLe(Payload, 18, 2, Attributes);
  Payload.insert(Payload.end(), Data.begin(), Data.end());
  fv::Bytes S = fv::MakeSection(fv::kSectionGuidDefined, Payload);
  if (Crc) {
    fv::SealCrc32Section(S, fv::kSectionHeaderSize, fv::kSectionHeaderSize + 24);
  }
  return S;
}

fv::Bytes Lzma(const fv::Bytes &Data) {
  // The classic header: properties lc=3 lp=0 pb=2, a 1 MiB dictionary.
  const fv::Bytes Template = {0x5D, 0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  return Guided(fv::kLzmaSection, fv::kGuidedProcessingRequired, fv::LzmaPack(Data, Template));
}

fv::Bytes File(const fv::Guid &Name, std::uint8_t Type, const fv::Bytes &Data,
               std::uint8_t Attributes) {
  fv::Bytes F(fv::kFileHeaderSize, 0);
  fv::WriteGuid(F, fv::kFileName, Name);
  F[fv::kFileType] = Type;
  F[fv::kFileAttributes] = Attributes;
  fv::WriteLe(F, fv::kFileSize, 3, fv::kFileHeaderSize + Data.size());
  F.insert(F.end(), Data.begin(), Data.end());
  fv::SealFile(F, 0, fv::kFileHeaderSize, F.size(), true);
  return F;
}

fv::Bytes Volume(const std::vector<fv::Bytes> &Files, std::uint64_t Length,
                 std::optional<fv::Guid> Name, unsigned Alignment) {
  fv::Bytes V(Length, 0xFF);
  std::fill(V.begin(), V.begin() + 0x48, 0);
  fv::WriteGuid(V, fv::kFvFileSystemGuid, fv::kFfs2FileSystem);
  fv::WriteLe(V, fv::kFvLength, 8, Length);
  fv::WriteLe(V, fv::kFvSignature, 4, fv::kFvSignatureValue);
  fv::WriteLe(V, fv::kFvAttributes, 4,
              fv::kFvbErasePolarity | (std::uint32_t{Alignment} << fv::kFvbAlignmentShift));
  fv::WriteLe(V, fv::kFvHeaderLength, 2, 0x48);
  V[fv::kFvRevision] = 2;
  fv::WriteLe(V, fv::kFvBlockMap, 4, Length / 8); // blocks of 8 bytes, then the end of the map
  fv::WriteLe(V, fv::kFvBlockMap + 4, 4, 8);
  std::uint64_t P = 0x48;
  if (Name) {
    fv::WriteLe(V, fv::kFvExtHeaderOffset, 2, 0x48);
    std::fill(V.begin() + 0x48, V.begin() + 0x5C, 0);
    fv::WriteGuid(V, 0x48, *Name);
    fv::WriteLe(V, 0x48 + fv::kFvExtSize, 4, 20);
    P = 0x60;
  }
  fv::WriteLe(V, fv::kFvChecksum, 2, 0x10000 - fv::Sum16(V, 0, 0x48));
  for (const fv::Bytes &F : Files) {
    std::copy(F.begin(), F.end(), V.begin() + static_cast<std::ptrdiff_t>(P));
    P = fv::AlignUp(P + F.size(), 8);
  }
  return V;
}

} // namespace craft
