// What every run of the module must show in its trace, whatever the scenario: each call returns
// or ends in a reset, the waits keep to their limits, and every access reaches a register that
// the module documents.
#pragma once

#include <string>

namespace cpboot_fuzz {

// Checks the JSON Lines trace of one run of `calls` service calls; returns "" when it holds, else
// what is wrong (with the event's line number).
std::string CheckTrace(const std::string &jsonl, size_t calls);

} // namespace cpboot_fuzz
