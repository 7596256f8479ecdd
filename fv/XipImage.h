// PE32 and TE images as they execute in place from a firmware volume: their layout check, their
// base address and their rebasing through the base relocations.
#pragma once

#include "Bytes.h"

namespace fv {

struct XipImageInfo {
  bool te;
  std::uint64_t imageBase;   // the address of relative address 0
  std::uint64_t startToBase; // ImageBase minus the address of the image's first byte
  std::uint64_t alignment;   // the alignment its sections need in memory
  bool hasRelocations;
};

// Reads the headers of an IA-32 PE32 (Te false) or TE image. Throws FvError when it is malformed or
// its file layout differs from its memory layout (then it cannot execute in place).
XipImageInfo ReadXipImage(const Bytes &image, bool te);

// Where the image's first byte must lie, modulo Info.Alignment, for its sections to be aligned.
std::uint64_t StartResidue(const XipImageInfo &info);

// Rebases Image so that it runs with its first byte at Address: sets its recorded image base and
// applies every base relocation. Throws FvError for a relocation of another kind than HIGHLOW or
// outside the image's sections, or a base at or above 4 GiB.
void RebaseXipImage(Bytes &image, bool te, std::uint64_t address);

} // namespace fv
