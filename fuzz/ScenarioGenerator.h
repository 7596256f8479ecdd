// Builds a scenario from fuzz input bytes: the platform, PEI and PPI faults, register scripts of
// the registers that the module reaches, HOBs seeded in the HOB list, and the calls. The scenario
// comes both as its file (TOML text, as a user would write it) and as the parser reads that file,
// built from the same choices, so that a run needs no parse of the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario/Scenario.h"

namespace cpboot_fuzz {

// The path that a generated scenario gets, as if its text had been parsed from that file.
constexpr const char *kGeneratedPath = "generated.toml";

// Replaces `scenario` with the one that the bytes give and `text` with its file: a valid file,
// which ParseScenarioText(text, kGeneratedPath) reads as `scenario`, its lines included. The same
// bytes always give the same scenario.
void GenerateScenario(const uint8_t *data, size_t size, vp::Scenario &scenario, std::string &text);

} // namespace cpboot_fuzz
