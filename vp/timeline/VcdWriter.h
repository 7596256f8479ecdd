// The run as a Value Change Dump for GTKWave and other waveform viewers, in the standard VCD
// types only (wire, reg, integer). Time is the virtual clock in microseconds, as it is: what
// happens at one instant (everything between two Stalls) shares its timestamp, its changes
// written in the order they happened. Signals:
//   - per register the run touches, its value (the last access's) and NAME_accesses, a counter of
//     its accesses, so that every poll shows even when the value never changes;
//   - seq: the place in the trace (the line of the JSON Lines trace) of the event whose changes
//     follow, so that the order of one instant's events stays readable;
//   - IF (the interrupt flag), stall (1 during a Stall), timeouts (a counter of the waits that ran
//     to their limit), service (the call under way as a number, 0 between calls; a $comment names
//     the numbers; a call that did not return stays under way), reset (1 from the moment a reset
//     took effect).
#pragma once

#include <ostream>

#include "timeline/Timeline.h"

namespace vp {

void WriteVcd(const Timeline &timeline, std::ostream &out);

} // namespace vp
