// What every fuzz target shares: how a finding is reported, and where the firmware image is.
#pragma once

#include <string>

namespace cpboot_fuzz {

// Prints "FINDING: what" and aborts, so that libFuzzer records the input as a crash.
[[noreturn]] void Finding(const std::string &what);

// The IA-32 image for the emulated target: $CPBOOT_IMAGE when set, else CoprocessorBootPei.efi
// next to the fuzz target's directory (build/.../bin), else the image of the build tree.
const std::string &ImagePath();

} // namespace cpboot_fuzz
