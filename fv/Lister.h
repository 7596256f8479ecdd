// The `list` command: the volumes of a firmware image, their files and their sections, with
// LZMA sections unpacked and the volumes inside them listed too.
#pragma once

#include <ostream>

#include "Bytes.h"

namespace fv {

// Writes the listing of Image (a firmware image or a single volume) to Out. Throws FvError when
// no volume is found or any structure is malformed.
void ListImage(const Bytes &Image, std::ostream &Out);

} // namespace fv
