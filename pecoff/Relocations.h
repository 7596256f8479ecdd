// The base relocations of a PE32 or TE image, read and checked.
#pragma once

#include <cstdint>
#include <vector>

#include "pecoff/ImageHeaders.h"

namespace pecoff {

struct Relocation {
  uint32_t rva = 0;  // of the patched word, as the headers give RVAs
  unsigned type = 0; // kRelBasedHighLow: the only kind an IA-32 image needs
};

// The entries of the base relocation directory of the image `h` read from the `size` bytes at
// `data`, in table order, padding entries left out; none when the image has no directory. Throws
// ImageError when the table or a block lies outside the sections' file data or is cut short,
// when an entry is of another kind, or when a patched word lies outside the sections' file data
// or overlaps another.
std::vector<Relocation> ParseRelocations(const ImageHeaders &h, const uint8_t *data, size_t size);

} // namespace pecoff
