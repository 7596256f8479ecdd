// The run as Chrome trace-event JSON, which Perfetto's UI and chrome://tracing load: a track of
// the calls (a slice each, with its arguments and result), a track of the Stalls, the register
// accesses as instant events (address, name, width, value and the event's further fields), a
// counter per polled register, and the markers as instant events; time in virtual microseconds.
#pragma once

#include <ostream>
#include <string>

#include "timeline/Timeline.h"

namespace vp {

// `title` names the process (the scenario file, say).
void WritePerfetto(const Timeline &timeline, const std::string &title, std::ostream &out);

} // namespace vp
