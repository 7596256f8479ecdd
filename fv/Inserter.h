// The `insert` command: firmware files put into the PEI volume of a firmware image, wherever that
// volume lies (directly in the image, or inside LZMA sections and volume image sections), with
// every enclosing section and file rebuilt, recompressed and resealed.
#pragma once

#include <optional>
#include <ostream>
#include <vector>

#include "Guid.h"

namespace fv {

struct InsertRequest {
  std::vector<Bytes> files;          // standalone firmware files
  std::vector<Guid> apriori;         // files to list, in order, in the PEI apriori file
  std::optional<std::uint64_t> base; // the address of the PEI volume when it runs
  std::optional<Guid> volumeName;    // the target volume; default: the one with the PEI core
};

// The start of the error of an insert whose result would not read back as a whole (a fault of the
// tool, never of its input).
constexpr const char *kNotReadBack = "the image would not read back after the insert: ";

// Returns Image with the files inserted, and writes one line per placed file to Log. Throws
// FvError when the image or a file is malformed (the whole image is read as `list` reads it, with
// its own budgets, first), when the target volume is not found, when a file is already there, or
// when there is no room; and when the result would not read back as a whole (kNotReadBack).
Bytes InsertFiles(const Bytes &image, const InsertRequest &request, std::ostream &log);

} // namespace fv
