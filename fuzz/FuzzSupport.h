// What every fuzz target shares: how a finding is reported, and where the firmware image is.
#pragma once

#include <string>

namespace cpboot_fuzz {

// Prints "FINDING: what" and aborts, so that libFuzzer records the input as a crash.
[[noreturn]] void Finding(const std::string &what);

// The IA-32 image for the emulated target: $CPBOOT_IMAGE when set, else CoprocessorBootPei.efi
// in the fuzz target's directory (as OSS-Fuzz lays out $OUT) or the one above it (build/asan/bin),
// else the image of the build tree.
const std::string &ImagePath();

} // namespace cpboot_fuzz
