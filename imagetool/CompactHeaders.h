// Smaller headers for an execute-in-place PE32 image.
#pragma once

#include "ImageFile.h"

namespace imagetool {

// The same image with the least headers that a PE32 loader needs: a bare 64-byte DOS header
// (no stub program) with the PE header right after it, and the data directories only up to the
// base relocation directory. Every section, the entry point and every relocated word move down by
// the bytes saved (a multiple of the section alignment), and the base relocations are rebuilt
// for the new places. An image whose headers are compact already comes out unchanged. Refuses
// images that use any data directory but the base relocations (their contents would hold RVAs that
// this does not rewrite), whose relocated words point outside the sections, and those whose
// rebuilt relocation table would be larger than the table it replaces (the bytes after the table
// are not free: the new table would overwrite them).
std::vector<uint8_t> CompactHeaders(const PeFile &in);

} // namespace imagetool
