// The footprint of the firmware image, each figure beside its budget, for `cpboot-vp report`.
#pragma once

#include <string>
#include <vector>

namespace vp::report {

// Runs each scenario file of `files` on both targets (the native one only where its data is
// writable) and prints to standard output the sizes on disk of the PE32 image `image` and its TE
// form `te`, the instructions and the deepest stack of every call, the instructions of one
// iteration of every polling loop, each beside its budget, then the wall time of each run.
// Throws InputError for a malformed scenario or image, another std::exception when a run fails;
// what was printed before stays printed.
void PrintFootprintReport(const std::string &image, const std::string &te,
                          const std::vector<std::string> &files);

} // namespace vp::report
