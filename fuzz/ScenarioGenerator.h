// Builds a scenario file (TOML text, as a user would write it) from fuzz input bytes: the platform,
// PEI and PPI faults, register scripts of the registers that the module reaches, HOBs seeded in
// the HOB list, and the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cpboot_fuzz {

// The same bytes always give the same scenario; every scenario given is a valid file.
std::string GenerateScenario(const uint8_t *data, size_t size);

} // namespace cpboot_fuzz
