/*
 * Builds PE32 and TE images in memory from a PeSpec, as input for tests. Lay does the shared work:
 * it gives the sections their RVAs and file offsets, writes the address words, derives .reloc from
 * them and writes the section table and data. BuildPe then fills the headers into the zeros that
 * Lay left before the table; BuildTe cuts those bytes off and puts a TE header in their place.
 * SectionRva repeats Lay's placement arithmetic without building anything, so a change to one
 * needs the same change in the other.
 */
#include "harness/MinimalPe.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace cpboot_test {
namespace {

constexpr uint32_t kPeHeader = 0x40;                 // e_lfanew: the PE header follows the DOS one
constexpr uint32_t kOptionalHeader = kPeHeader + 24; // after "PE\0\0" and the file header
constexpr uint32_t kTeHeader = 40;

// Little-endian; bytes of v above the given width are dropped. The target bytes must exist
// already: at() throws past the end.
void Put(std::vector<uint8_t> &f, size_t at, uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) {
    f.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  }
}

uint32_t AlignUp(uint32_t v, uint32_t align) {
  return (v + align - 1) / align * align;
}

uint32_t SectionTableOf(const PeSpec &spec) {
  return kOptionalHeader + 96 + 8 * spec.directoryCount;
}

// The relocation blocks of the words, one for each run of words in one page.
std::vector<uint8_t> RelocationBlocks(const std::vector<uint32_t> &rvas) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < rvas.size();) {
    const uint32_t page = rvas[i] & ~0xFFFu;
    std::vector<uint16_t> entries;
    for (; i < rvas.size() && (rvas[i] & ~0xFFFu) == page; ++i) {
      // Type 3 (a 32-bit address to adjust) in the top four bits, the offset within the page
      // below: RVA 0x1008 gives 0x3008.
      entries.push_back(static_cast<uint16_t>(0x3000 | (rvas[i] & 0xFFF)));
    }
    // A zero entry has type 0, which loaders skip; it keeps the next block on a 4-byte boundary.
    if (entries.size() % 2 != 0) {
      entries.push_back(0);
    }
    const size_t at = out.size();
    out.resize(at + 8 + 2 * entries.size());
    Put(out, at, page, 4);
    Put(out, at + 4, out.size() - at, 4);
    for (size_t k = 0; k < entries.size(); ++k) {
      Put(out, at + 8 + 2 * k, entries[k], 2);
    }
  }
  return out;
}

struct Placed {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t characteristics;
  uint32_t rva;
  uint32_t raw;     // PE32 file offset
  uint32_t rawSize; // SizeOfRawData
};

// The image of `spec` as a PE32 file whose section table lies at `table`; for a TE file the
// bytes before the table are left zero. `relocDir` receives the base relocation directory.
std::vector<uint8_t> Lay(const PeSpec &spec, uint32_t table, bool te, uint32_t relocDir[2],
                         uint32_t *sizeOfImage, uint32_t *headersSize) {
  std::vector<Placed> sections;
  for (const PeSectionSpec &s : spec.sections) {
    sections.push_back({s.name, s.data, s.characteristics, 0, 0, 0});
  }
  // Added empty before anything is placed, because its table entry counts towards the size of the
  // headers, which fixes the RVAs that its blocks are made from.
  if (!spec.words.empty()) {
    sections.push_back({".reloc", {}, 0x42000040, 0, 0, 0}); // initialized, discardable, readable
  }
  // A given headersSize must hold the whole section table: with sixteen directories the table
  // starts at 0x138, so 0x200 has room for exactly five entries, .reloc included.
  const uint32_t count = static_cast<uint32_t>(sections.size());
  *headersSize = !te && spec.headersSize != 0 ? spec.headersSize
                                              : AlignUp(table + 40 * count, spec.fileAlignment);
  uint32_t rva = AlignUp(*headersSize, spec.sectionAlignment);
  uint32_t raw = *headersSize;
  // Takes the next free RVA and file offset, so sections must be placed in table order. Memory
  // advances by the larger of the data and its raw size, the file by the raw size alone.
  auto place = [&](Placed &s, uint32_t rawSize) {
    s.rva = rva;
    s.raw = raw;
    s.rawSize = rawSize;
    rva = AlignUp(rva + std::max(static_cast<uint32_t>(s.data.size()), rawSize),
                  spec.sectionAlignment);
    raw += rawSize;
  };
  const size_t plain = spec.sections.size();
  for (size_t i = 0; i < plain; ++i) {
    place(sections[i], AlignUp(static_cast<uint32_t>(sections[i].data.size()), spec.fileAlignment));
  }
  auto rvaOf = [&](size_t section, uint32_t offset) {
    return section == kHeaderBytes ? offset : sections.at(section).rva + offset;
  };
  std::vector<uint32_t> relocated;
  // Runs once all the sections of the spec are placed, since a word may point into a later one.
  // With .text at RVA 0x200 and image base 0x01010000, the word {0, 4, 0, 0x20} stores 0x01010220
  // at RVA 0x204.
  for (const PeWord &w : spec.words) {
    Put(sections.at(w.section).data, w.offset,
        spec.imageBase + rvaOf(w.targetSection, w.targetOffset), 4);
    relocated.push_back(rvaOf(w.section, w.offset));
  }
  relocDir[0] = relocDir[1] = 0;
  if (!spec.words.empty()) {
    Placed &r = sections.back();
    r.data = RelocationBlocks(relocated);
    place(r, spec.relocRawSize != 0
                 ? spec.relocRawSize
                 : AlignUp(static_cast<uint32_t>(r.data.size()), spec.fileAlignment));
    relocDir[0] = r.rva;
    // The size of the blocks without the file padding, so that a reader does not take the padding
    // for another block.
    relocDir[1] = static_cast<uint32_t>(r.data.size());
  }
  *sizeOfImage = rva;

  std::vector<uint8_t> f(raw, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const Placed &s = sections[i];
    const uint32_t at = table + 40 * i;
    std::memcpy(&f[at], s.name.data(), std::min<size_t>(s.name.size(), 8));
    Put(f, at + 8, s.data.size(), 4); // VirtualSize
    Put(f, at + 12, s.rva, 4);
    Put(f, at + 16, s.rawSize, 4);
    Put(f, at + 20, s.raw, 4);
    Put(f, at + 36, s.characteristics, 4);
    std::copy(s.data.begin(), s.data.begin() + std::min<size_t>(s.data.size(), s.rawSize),
              f.begin() + s.raw);
  }
  return f;
}

} // namespace

// An index equal to the number of sections in the spec gives the RVA of .reloc. For sections of
// 64, 12 and 8 bytes, headers of 0x200 and both alignments 32, index 3 gives 0x200 + 0x40 + 0x20 +
// 0x20 = 0x280.
uint32_t SectionRva(const PeSpec &spec, size_t index) {
  uint32_t rva = AlignUp(
      spec.headersSize != 0
          ? spec.headersSize
          : AlignUp(SectionTableOf(spec) + 40 * static_cast<uint32_t>(spec.sections.size() +
                                                                      (spec.words.empty() ? 0 : 1)),
                    spec.fileAlignment),
      spec.sectionAlignment);
  for (size_t i = 0; i < index; ++i) {
    const uint32_t size = static_cast<uint32_t>(spec.sections.at(i).data.size());
    rva = AlignUp(rva + AlignUp(size, spec.fileAlignment), spec.sectionAlignment);
  }
  return rva;
}

std::vector<uint8_t> BuildPe(const PeSpec &spec) {
  const uint32_t table = SectionTableOf(spec);
  uint32_t relocDir[2];
  uint32_t sizeOfImage = 0;
  uint32_t headers = 0;
  std::vector<uint8_t> f = Lay(spec, table, false, relocDir, &sizeOfImage, &headers);
  const uint32_t count = static_cast<uint32_t>(spec.sections.size() + (spec.words.empty() ? 0 : 1));
  const uint32_t first = count != 0 ? AlignUp(headers, spec.sectionAlignment) : 0;
  f[0] = 'M';
  f[1] = 'Z';
  Put(f, 0x3C, kPeHeader, 4);
  std::memcpy(&f[kPeHeader], "PE\0\0", 4);
  const size_t fh = kPeHeader + 4;
  Put(f, fh, 0x14C, 2);                             // Machine: IA-32
  Put(f, fh + 2, count, 2);                         // NumberOfSections
  Put(f, fh + 16, 96 + 8 * spec.directoryCount, 2); // SizeOfOptionalHeader
  Put(f, fh + 18, spec.fileCharacteristics, 2);     // Characteristics
  const size_t oh = kOptionalHeader;
  Put(f, oh, 0x10B, 2);               // PE32
  Put(f, oh + 16, first, 4);          // AddressOfEntryPoint
  Put(f, oh + 20, first, 4);          // BaseOfCode
  Put(f, oh + 28, spec.imageBase, 4); // ImageBase
  Put(f, oh + 32, spec.sectionAlignment, 4);
  Put(f, oh + 36, spec.fileAlignment, 4);
  Put(f, oh + 56, sizeOfImage, 4);         // SizeOfImage
  Put(f, oh + 60, headers, 4);             // SizeOfHeaders
  Put(f, oh + 64, spec.checkSum, 4);       // CheckSum
  Put(f, oh + 68, 0x0B, 2);                // Subsystem: boot service driver
  Put(f, oh + 92, spec.directoryCount, 4); // NumberOfRvaAndSizes
  // Directory 5 is the base relocation table. A spec with words needs a directoryCount of at least
  // 6: with 5, the section table starts at this very offset.
  if (relocDir[1] != 0) {
    Put(f, oh + 96 + 8 * 5, relocDir[0], 4);
    Put(f, oh + 96 + 8 * 5 + 4, relocDir[1], 4);
  }
  return f;
}

std::vector<uint8_t> BuildTe(const PeSpec &spec, uint32_t strippedSize) {
  const uint32_t table = strippedSize != 0 ? strippedSize : SectionTableOf(spec);
  uint32_t relocDir[2];
  uint32_t sizeOfImage = 0;
  uint32_t headers = 0;
  const std::vector<uint8_t> pe = Lay(spec, table, true, relocDir, &sizeOfImage, &headers);
  const uint32_t count = static_cast<uint32_t>(spec.sections.size() + (spec.words.empty() ? 0 : 1));
  // Only the file shrinks: RVAs and raw offsets in the table still count from the start of the
  // PE32 image. With the table at 0xE8, data at PE32 offset 0x1A0 lies at 0x1A0 - 0xE8 + 40 = 0xE0
  // here.
  std::vector<uint8_t> f(kTeHeader + pe.size() - table, 0);
  std::copy(pe.begin() + table, pe.end(), f.begin() + kTeHeader);
  const uint32_t first = count != 0 ? AlignUp(headers, spec.sectionAlignment) : 0;
  f[0] = 'V';
  f[1] = 'Z';
  Put(f, 2, 0x14C, 2);
  Put(f, 4, count, 1);
  Put(f, 5, 0x0B, 1);
  Put(f, 6, table, 2); // StrippedSize
  Put(f, 8, first, 4); // AddressOfEntryPoint
  Put(f, 12, first, 4);
  Put(f, 16, spec.imageBase, 8);
  Put(f, 24, relocDir[0], 4);
  Put(f, 28, relocDir[1], 4);
  return f;
}

// The section lands at RVA 0x1000, the 0x200 bytes of headers rounded up to the section alignment,
// and so at kMinimalPeCode with the default image base.
std::vector<uint8_t> MinimalPe(const std::vector<uint8_t> &section) {
  PeSpec spec;
  spec.fileCharacteristics = 0x0103; // relocations stripped, executable, 32-bit
  spec.sections.push_back({".text", section, 0xE0000020}); // code, readable, writable, executable
  return BuildPe(spec);
}

std::string WriteTempFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  std::string file = name;
  for (char &c : file) {
    // Keeps a slash in the name from being read as a directory. Names that differ only in replaced
    // characters share one file within a process.
    c = std::isalnum(static_cast<unsigned char>(c)) || c == '.' ? c : '_';
  }
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("cpboot-test-" + std::to_string(::getpid()) + "-" + file);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

} // namespace cpboot_test
