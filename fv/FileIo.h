// Reading input files with a size limit, and writing an output file only once it is complete.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"

namespace fv {

// Largest input file that the tool reads.
constexpr std::uint64_t kMaxInputSize = 64ull << 20;

// The bytes of Path. Throws FvError when it cannot be read or is larger than kMaxInputSize.
Bytes ReadInputFile(const std::string &Path);

// Writes Data to Path through hostio::OutputFile: a temporary file from mkstemp beside the file
// Path leads to, renamed over it once complete, so that Path is either left as it was or holds
// all of Data; a FIFO or device is written through. Throws hostio::OutputRefused when Path is
// the same file as one of Inputs (or a directory), hostio::OutputFailed when writing fails.
void WriteOutputFile(const std::string &Path, const Bytes &Data,
                     const std::vector<std::string> &Inputs);

} // namespace fv
