// Reading input files with a size limit, and writing an output file only once it is complete.
#pragma once

#include <string>

#include "Bytes.h"

namespace fv {

// Largest input file that the tool reads.
constexpr std::uint64_t kMaxInputSize = 64ull << 20;

// The bytes of Path. Throws FvError when it cannot be read or is larger than kMaxInputSize.
Bytes ReadInputFile(const std::string &Path);

// Writes Data to a temporary file beside Path and renames it to Path, so that Path is either
// left as it was or holds all of Data. Throws std::runtime_error when writing fails.
void WriteOutputFile(const std::string &Path, const Bytes &Data);

} // namespace fv
