// Reading a scenario file.
#pragma once

#include <string>

#include "common/Errors.h"
#include "scenario/Scenario.h"

namespace vp {

// Parses the TOML scenario at `path`. Throws InputError for broken TOML, an unknown key or
// table, a value of the wrong type or out of range, an unknown fn, status name or PCI function.
Scenario ParseScenarioFile(const std::string &path);

// The same for text already in memory; `path` names it in errors.
Scenario ParseScenarioText(const std::string &text, const std::string &path);

} // namespace vp
