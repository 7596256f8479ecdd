// Reading input files with a size limit, and writing an output file only once it is complete.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"

namespace fv {

// Largest input file that the tool reads.
constexpr std::uint64_t kMaxInputSize = 64ull << 20;

// The bytes of the regular file Path (support/InputFile.h). Throws FvError when it cannot be
// read, is a directory, a FIFO, a device or anything else but a regular file, or is larger than
// kMaxInputSize.
Bytes ReadInputFile(const std::string &path);

// Writes Data to Path through support::OutputFile: a temporary file from mkstemp beside the file
// Path leads to, renamed over it once complete, so that Path is either left as it was or holds
// all of Data; a FIFO or device is written through. Throws support::OutputRefused when Path is
// the same file as one of Inputs (or a directory), support::OutputFailed when writing fails.
void WriteOutputFile(const std::string &path, const Bytes &data,
                     const std::vector<std::string> &inputs);

} // namespace fv
