// The trace formats drawn from a run's timeline rather than printed event by event: "perfetto"
// (Chrome trace-event JSON) and "vcd" (Value Change Dump).
#pragma once

#include <ostream>
#include <string>

#include "trace/Trace.h"

namespace vp {

// True for the name of a timeline format.
bool IsTimelineFormat(const std::string &format);

// Writes `trace` in `format` (IsTimelineFormat); `title` names the run (the scenario file),
// `interruptsAtStart` is the interrupt flag as the run started.
void WriteTimelineFormat(const std::string &format, const Trace &trace, const std::string &title,
                         bool interruptsAtStart, std::ostream &out);

} // namespace vp
