// A minimal IA-32 PE32 image for the emulated target, made by the tests: one section of code
// and data, executed where the target loads images, so that it needs no relocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cpboot_test {

// Where the section's first byte lies once the emulated target has loaded the image.
constexpr uint32_t kMinimalPeCode = 0xFFF01000;

// The file of an image whose one section holds `section` (the entry point is its first byte).
std::vector<uint8_t> MinimalPe(const std::vector<uint8_t> &section);

// Writes `bytes` to a file in the temporary directory, named for the process and `name`, and
// returns its path.
std::string WriteTempFile(const std::string &name, const std::vector<uint8_t> &bytes);

} // namespace cpboot_test
