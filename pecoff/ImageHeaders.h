// The headers of a PE32 (IA-32) image or of its TE form, read and checked: every field the
// project's tools use, the data directories and the section table. Addresses are RVAs as the
// headers give them (a TE image keeps its PE32 RVAs); file offsets are offsets in the bytes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/Hex.h"

namespace pecoff {

struct Section {
  std::string name;
  uint32_t headerOffset = 0; // file offset of its section header
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0; // as the header gives it (0: the raw size applies)
  uint32_t rawOffset = 0;   // file offset of its data in these bytes (0 when it has none)
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;

  // The number of bytes that the section spans in memory.
  uint32_t memorySize() const { return virtualSize != 0 ? virtualSize : rawSize; }
  // The number of bytes of its data that the file holds for it in memory.
  uint32_t initializedSize() const { return rawSize < memorySize() ? rawSize : memorySize(); }
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct ImageHeaders {
  bool te = false;
  uint16_t machine = 0;
  uint16_t fileCharacteristics = 0; // PE32 only
  uint32_t newHeader = 0;           // PE32: e_lfanew
  uint32_t optionalHeader = 0;      // PE32: file offset of the optional header
  uint16_t optionalSize = 0;        // PE32: SizeOfOptionalHeader
  uint32_t strippedSize = 0;        // TE: the bytes of the PE32 file that the TE header replaced
  // RVA less file offset of every byte: 0 for PE32, StrippedSize - 40 for TE.
  uint32_t adjust = 0;
  uint32_t entryPoint = 0; // RVA
  uint32_t baseOfCode = 0;
  uint64_t imageBase = 0;      // below 4 GiB
  uint32_t imageBaseField = 0; // file offset of ImageBase (4 bytes in PE32, 8 in TE)
  unsigned imageBaseWidth = 0;
  uint32_t sectionAlignment = 0; // PE32 only; a power of two, at most kMaxAlignment
  uint32_t fileAlignment = 0;    // PE32 only; a power of two, at most kMaxAlignment
  // The RVA at which the image ends in memory: SizeOfImage for PE32; for TE, the end of its
  // highest section.
  uint32_t sizeOfImage = 0;
  // The RVA at which the headers end: SizeOfHeaders for PE32; for TE, the end of its section
  // table. Every section and the entry point lie at or above it.
  uint32_t headersEnd = 0;
  uint16_t subsystem = 0;
  std::vector<DataDirectory> directories; // PE32: NumberOfRvaAndSizes; TE: the two it keeps
  uint32_t sectionTable = 0;              // file offset
  std::vector<Section> sections;

  // The directory of `index` (kBaseRelocDirectory, kDebugDirectory), zero when the image has
  // none; a TE image holds only those two.
  DataDirectory directory(uint32_t index) const;
};

enum class Form { Pe32, Te, Either };

// Reads and checks the headers of the `size` bytes at `data` as an image of `form`. Throws
// ImageError when they are cut short, malformed or describe anything but an IA-32 image whose
// sections, entry point and headers lie inside it, or when a PE32 image's alignments are above
// kMaxAlignment (checked before anything is sized by them).
ImageHeaders ParseHeaders(const uint8_t *data, size_t size, Form form);

// Throws ImageError unless the file is its own memory image, so that it can execute in place:
// every section's data lies in the file at its RVA (less `adjust` for TE) and covers the section
// in memory, and a PE32 image's file alignment is its section alignment.
void CheckExecutesInPlace(const ImageHeaders &h);

// The file offset of the `length` bytes at `rva`, which must lie in the file data of one section;
// throws ImageError naming `what` otherwise.
uint32_t FileOffsetOf(const ImageHeaders &h, uint32_t rva, uint32_t length,
                      const std::string &what);

// "0x" and `value` in upper-case hexadecimal (support/Hex.h).
using support::Hex;

} // namespace pecoff
