// Small IA-32 PE32 and TE images made by the tests: MinimalPe, one section of code and data for
// the emulated target, executed where the target loads images, so that it needs no relocations;
// and BuildPe / BuildTe, crafted images of several sections with address words and their base
// relocations, for the tests of the image tool and the PE32/TE reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cpboot_test {

// Where the section's first byte lies once the emulated target has loaded the image.
constexpr uint32_t kMinimalPeCode = 0xFFF01000;

// The file of an image whose one section holds `section` (the entry point is its first byte).
std::vector<uint8_t> MinimalPe(const std::vector<uint8_t> &section);

struct PeSectionSpec {
  std::string name;
  std::vector<uint8_t> data;             // its bytes; the file pads them to the file alignment
  uint32_t characteristics = 0x60000020; // code, readable, executable
};

// A 32-bit word at `offset` of section `section` that holds the address (ImageBase + RVA) of
// `targetOffset` in section `targetSection`, or of RVA `targetOffset` when that is kHeaderBytes.
struct PeWord {
  size_t section = 0;
  uint32_t offset = 0;
  size_t targetSection = 0;
  uint32_t targetOffset = 0;
};
constexpr size_t kHeaderBytes = ~size_t{0};

// A crafted image. Its file: a 64-byte DOS header with the PE header right after it, the optional
// header with `directoryCount` data directories, the section table, then each section's data at
// the next multiple of the file alignment (the first at SizeOfHeaders); in memory each section
// lies at the next multiple of the section alignment (the first at SizeOfHeaders rounded up), so
// with equal alignments the file is its own memory image. When `words` is not empty a last
// section ".reloc" holds their base relocations, one block for each run of words (in the order
// given) that lie in one 4 KiB page, padded to 4 bytes; its VirtualSize and the base relocation
// directory give the blocks' size. The entry point and BaseOfCode are the first section's RVA.
struct PeSpec {
  uint64_t imageBase = kMinimalPeCode - 0x1000; // a TE header holds all 64 bits
  uint32_t sectionAlignment = 0x1000;
  uint32_t fileAlignment = 0x200;
  uint32_t headersSize = 0x200; // 0: the end of the section table, rounded to the file alignment
  uint32_t checkSum = 0;
  uint32_t directoryCount = 16;
  uint16_t fileCharacteristics = 0x0102; // executable, 32-bit
  std::vector<PeSectionSpec> sections;
  std::vector<PeWord> words;
  uint32_t relocRawSize = 0; // SizeOfRawData of .reloc; 0: its blocks rounded to the file alignment
};

// The RVA of section `index` of the PE32 image of `spec`.
uint32_t SectionRva(const PeSpec &spec, size_t index);

// The PE32 file of `spec`.
std::vector<uint8_t> BuildPe(const PeSpec &spec);

// A TE file of `spec`: the PE32 image laid out with its section table at PE32 offset
// `strippedSize` (0: where BuildPe puts it), headersSize taken as 0, and everything before the
// table replaced by the 40-byte TE header (subsystem 0x0B, no debug directory). With strippedSize
// 0 and equal alignments it is the TE form of BuildPe(spec with headersSize 0).
std::vector<uint8_t> BuildTe(const PeSpec &spec, uint32_t strippedSize = 0);

// Writes `bytes` to a file in the temporary directory, named for the process and `name`, and
// returns its path.
std::string WriteTempFile(const std::string &name, const std::vector<uint8_t> &bytes);

} // namespace cpboot_test
