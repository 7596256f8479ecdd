// The `list` command: the volumes of a firmware image, their files and their sections, with
// LZMA sections unpacked and the volumes inside them listed too; or a single firmware file.
#pragma once

#include <ostream>

#include "Bytes.h"

namespace fv {

// Writes the listing of Image (a firmware image, a single volume or a single firmware file) to
// Out. Throws FvError when no volume is found, any structure is malformed, or the run's budgets
// (Budget.h) are spent.
void ListImage(const Bytes &image, std::ostream &out);

} // namespace fv
