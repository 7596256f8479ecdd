// Crafted inputs for the cpboot-fv tests.
#include "Craft.h"

#include <cstring>

#include "Checksum.h"
#include "Layout.h"
#include "Lzma.h"
#include "Sections.h"

namespace craft {

// Every section's file offset equals its RVA, so one number serves as both. Alignment must be at
// least 0x188, where the two section headers end: 0x40 + 4 + 20 + 0xE0 + 2 * 40.
fv::Bytes XipPe32(std::uint32_t a, std::uint32_t base) {
  fv::Bytes f(3 * a, 0);
  f[0] = 'M';
  f[1] = 'Z';
  fv::WriteLe(f, 0x3C, 4, 0x40);
  std::memcpy(&f[0x40], "PE\0\0", 4);
  const std::uint64_t fh = 0x44;
  fv::WriteLe(f, fh, 2, 0x14C);      // Machine: IA-32
  fv::WriteLe(f, fh + 2, 2, 2);      // NumberOfSections
  fv::WriteLe(f, fh + 16, 2, 0xE0);  // SizeOfOptionalHeader
  fv::WriteLe(f, fh + 18, 2, 0x102); // executable, 32-bit
  const std::uint64_t oh = fh + 20;
  fv::WriteLe(f, oh, 2, 0x10B);           // PE32
  fv::WriteLe(f, oh + 16, 4, a);          // AddressOfEntryPoint
  fv::WriteLe(f, oh + 20, 4, a);          // BaseOfCode
  fv::WriteLe(f, oh + 28, 4, base);       // ImageBase
  fv::WriteLe(f, oh + 32, 4, a);          // SectionAlignment
  fv::WriteLe(f, oh + 36, 4, a);          // FileAlignment
  fv::WriteLe(f, oh + 56, 4, 3 * a);      // SizeOfImage
  fv::WriteLe(f, oh + 60, 4, a);          // SizeOfHeaders
  fv::WriteLe(f, oh + 68, 2, 0x0B);       // Subsystem: boot service driver
  fv::WriteLe(f, oh + 92, 4, 16);         // NumberOfRvaAndSizes
  // Directory entries take 8 bytes each from offset 96 of the optional header; base relocation is
  // number 5, hence 40.
  fv::WriteLe(f, oh + 96 + 40, 4, 2 * a); // the base relocation directory
  fv::WriteLe(f, oh + 96 + 44, 4, 12);
  const std::uint64_t sh = oh + 0xE0;
  const char *names[2] = {".text", ".reloc"};
  for (unsigned i = 0; i < 2; ++i) {
    const std::uint64_t s = sh + 40 * i;
    std::memcpy(&f[s], names[i], std::strlen(names[i]));
    fv::WriteLe(f, s + 8, 4, i == 0 ? 16 : 12);                  // VirtualSize
    fv::WriteLe(f, s + 12, 4, (i + 1) * a);                      // VirtualAddress
    fv::WriteLe(f, s + 16, 4, a);                                // SizeOfRawData
    fv::WriteLe(f, s + 20, 4, (i + 1) * a);                      // PointerToRawData
    fv::WriteLe(f, s + 36, 4, i == 0 ? 0x60000020 : 0x42000040); // code / discardable data
  }
  // With a = 0x200 and base = 0x10000 this word is 0x10208. A rebase has to change it by the same
  // amount as the image base.
  fv::WriteLe(f, a, 4, base + a + 8); // the relocated word
  f[a + 4] = 0xC3;                    // ret
  fv::WriteLe(f, 2 * a, 4, a);        // the block of page A
  // The 12 bytes are an 8-byte block header and two 2-byte entries. The second entry stays zero, a
  // padding entry that keeps the block a multiple of 4 bytes.
  fv::WriteLe(f, 2 * a + 4, 4, 12);
  fv::WriteLe(f, 2 * a + 8, 2, 0x3000); // HIGHLOW at offset 0
  return f;
}

std::uint64_t SectionTable(const fv::Bytes &pe) {
  // The 24 bytes are the PE signature (4) and the file header (20). For XipPe32 the table is at
  // 0x40 + 24 + 0xE0 = 0x138.
  std::uint64_t peHeader = fv::Read32(pe, 0x3C, "");
  return peHeader + 24 + fv::Read16(pe, peHeader + 20, "");
}

fv::Bytes PeToTe(const fv::Bytes &pe) {
  std::uint64_t peHeader = fv::Read32(pe, 0x3C, "");
  std::uint64_t opt = peHeader + 24;
  std::uint64_t stripped = SectionTable(pe);
  fv::Bytes te(40, 0);
  fv::WriteLe(te, 0, 2, 0x5A56);
  fv::WriteLe(te, 2, 2, fv::Read16(pe, peHeader + 4, ""));
  te[4] = static_cast<std::uint8_t>(fv::Read16(pe, peHeader + 6, ""));
  te[5] = static_cast<std::uint8_t>(fv::Read16(pe, opt + 68, ""));
  // Addresses in the TE header and section table still count from the start of the PE32 image, so
  // a reader subtracts this size and adds 40. PE32 offset 0x200 with 0x138 stripped lies at 0xF0.
  fv::WriteLe(te, 6, 2, stripped);
  fv::WriteLe(te, 8, 4, fv::Read32(pe, opt + 16, ""));
  fv::WriteLe(te, 12, 4, fv::Read32(pe, opt + 20, ""));
  // PE32 holds a 4-byte image base, TE an 8-byte one, so the upper half becomes zero.
  fv::WriteLe(te, 16, 8, fv::Read32(pe, opt + 28, ""));
  for (unsigned i = 0; i < 16; ++i) { // the relocation and debug directories
    te[24 + i] = pe[opt + 96 + 5 * 8 + i];
  }
  te.insert(te.end(), pe.begin() + static_cast<std::ptrdiff_t>(stripped), pe.end());
  return te;
}

// With all bytes equal, the GUID prints the same whatever the byte order of its fields.
fv::Guid Named(std::uint8_t byte) {
  fv::Guid g;
  g.fill(byte);
  return g;
}

fv::Bytes Sections(const std::vector<fv::Bytes> &list) {
  fv::Bytes out;
  for (const fv::Bytes &s : list) {
    fv::AppendSection(out, s);
  }
  return out;
}

fv::Bytes Guided(const fv::Guid &definition, std::uint16_t attributes, const fv::Bytes &data,
                 bool crc) {
  fv::Bytes payload(crc ? 24 : 20, 0);
  fv::WriteGuid(payload, 0, definition);
  // The data offset counts from the section's start and is taken before the data is appended,
  // while payload holds just the GUID-defined fields: 4 + 20 = 24, or 28 with a CRC.
  fv::WriteLe(payload, 16, 2, fv::kSectionHeaderSize + payload.size());
  fv::WriteLe(payload, 18, 2, attributes);
  payload.insert(payload.end(), data.begin(), data.end());
  fv::Bytes s = fv::MakeSection(fv::kSectionGuidDefined, payload);
  // Sealing waits for the finished section because its offsets count from the section header.
  if (crc) {
    fv::SealCrc32Section(s, fv::kSectionHeaderSize, fv::kSectionHeaderSize + 24);
  }
  return s;
}

fv::Bytes Lzma(const fv::Bytes &data) {
  // The classic header: properties lc=3 lp=0 pb=2, a 1 MiB dictionary.
  const fv::Bytes header = {0x5D, 0x00, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
  // The property byte 0x5D is 93 = (2 * 5 + 0) * 9 + 3.
  return Guided(fv::kLzmaSection, fv::kGuidedProcessingRequired, fv::LzmaPack(data, header));
}

fv::Bytes File(const fv::Guid &name, std::uint8_t type, const fv::Bytes &data,
               std::uint8_t attributes) {
  fv::Bytes f(fv::kFileHeaderSize, 0);
  fv::WriteGuid(f, fv::kFileName, name);
  f[fv::kFileType] = type;
  f[fv::kFileAttributes] = attributes;
  // The 3-byte size includes the header, so 40 bytes of data give 64.
  fv::WriteLe(f, fv::kFileSize, 3, fv::kFileHeaderSize + data.size());
  f.insert(f.end(), data.begin(), data.end());
  // Sealing comes last, since an FFS header checksum covers the fields written above.
  fv::SealFile(f, 0, fv::kFileHeaderSize, f.size(), true);
  return f;
}

fv::Bytes Volume(const std::vector<fv::Bytes> &files, std::uint64_t length,
                 std::optional<fv::Guid> name, unsigned alignment) {
  // Length must cover the header, the name and the files, because the copies below don't check it.
  fv::Bytes v(length, 0xFF);
  std::fill(v.begin(), v.begin() + 0x48, 0);
  fv::WriteGuid(v, fv::kFvFileSystemGuid, fv::kFfs2FileSystem);
  fv::WriteLe(v, fv::kFvLength, 8, length);
  fv::WriteLe(v, fv::kFvSignature, 4, fv::kFvSignatureValue);
  fv::WriteLe(v, fv::kFvAttributes, 4,
              fv::kFvbErasePolarity | (std::uint32_t{alignment} << fv::kFvbAlignmentShift));
  fv::WriteLe(v, fv::kFvHeaderLength, 2, 0x48);
  v[fv::kFvRevision] = 2;
  // The map describes exactly Length bytes only when Length is a multiple of 8. Its zero
  // terminator comes from the fill above.
  fv::WriteLe(v, fv::kFvBlockMap, 4, length / 8); // blocks of 8 bytes, then the end of the map
  fv::WriteLe(v, fv::kFvBlockMap + 4, 4, 8);
  std::uint64_t p = 0x48;
  if (name) {
    fv::WriteLe(v, fv::kFvExtHeaderOffset, 2, 0x48);
    std::fill(v.begin() + 0x48, v.begin() + 0x5C, 0);
    fv::WriteGuid(v, 0x48, *name);
    fv::WriteLe(v, 0x48 + fv::kFvExtSize, 4, 20);
    // The extension header ends at 0x5C, and the first file starts at the next 8-byte boundary.
    p = 0x60;
  }
  // The sum needs a finished header whose checksum field is still zero. Files lie outside it and
  // can follow.
  fv::WriteLe(v, fv::kFvChecksum, 2, 0x10000 - fv::Sum16(v, 0, 0x48));
  for (const fv::Bytes &f : files) {
    std::copy(f.begin(), f.end(), v.begin() + static_cast<std::ptrdiff_t>(p));
    // A file at 0x60 of size 0x3C ends at 0x9C, so the next goes to 0xA0; the gap keeps its erased
    // 0xFF bytes.
    p = fv::AlignUp(p + f.size(), 8);
  }
  return v;
}

} // namespace craft
