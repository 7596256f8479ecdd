// Writing a trace for a machine (JSON Lines) or for a person (text).
#pragma once

#include <ostream>

#include "trace/Trace.h"

namespace vp {

// One JSON object per line, fields in the order they were added.
void WriteJsonl(const Trace &trace, std::ostream &out);

// One line per event: time, kind, and the fields with register names decoded and values in hex.
void WriteText(const Trace &trace, std::ostream &out);

} // namespace vp
