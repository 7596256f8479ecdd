// Running scenarios from tests, on one target or on both with their traces compared.
#pragma once

#include <string>
#include <vector>

#include "run/Runner.h"

namespace cpboot_test {

using vp::Json;
using vp::Trace;

// The firmware image that the emulated target runs.
std::string ImagePath();
// The TE form of that image.
std::string TeImagePath();

// Every scenario file of the project (scenarios/, bench/ and tests/scenarios/, recursively), as
// absolute paths in sorted order.
std::vector<std::string> ProjectScenarioFiles();

// Parses `toml` (named `name` in errors) and runs it on `target`.
Trace RunText(const std::string &toml, vp::TargetKind target,
              const std::string &name = "test.toml");

// Runs `toml` on the native and on the emulated target, checks (as a gtest failure) that the two
// traces are identical event for event, and returns the native trace.
Trace RunOnBothTargets(const std::string &toml, const std::string &name = "test.toml");

// The events of one kind, in order.
std::vector<Json> Events(const Trace &trace, const std::string &ev);

// The events between the `call` of the n-th service call (0-based, the entry not counted) and
// its `ret` (or the end of the trace), exclusive.
std::vector<Json> CallEvents(const Trace &trace, size_t n);

// Compact lines for order checks: "r32 CP_READINESS", "w8 RESET_CONTROL=06", "Stall 1000",
// "LocatePpi EFI_PEI_STALL_PPI", "cli", "NotifyResetType 2", "PrepareForReset".
std::vector<std::string> Steps(const std::vector<Json> &events);

// The `value` of the n-th service call's `ret` event (0-based, the entry not counted).
Json RetValue(const Trace &trace, size_t n);

// How many events of `events` are Stall calls.
size_t StallCount(const std::vector<Json> &events);

} // namespace cpboot_test
