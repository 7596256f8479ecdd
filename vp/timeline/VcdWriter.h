// The run as a Value Change Dump for GTKWave: a signal per register the run touches (the value
// of its last access), the interrupt flag, the service under way (a string) and the platform
// reset. Time is the virtual clock in nanoseconds: the changes of one microsecond are spread
// 1 ns apart in the order they happened, so that none hides behind another.
#pragma once

#include <ostream>

#include "timeline/Timeline.h"

namespace vp {

void WriteVcd(const Timeline &timeline, std::ostream &out);

} // namespace vp
