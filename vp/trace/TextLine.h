// The text trace's lines: one per event, with register fields decoded, and the pieces that the
// text sink's other lines (folds, waits, the summary) share with them.
#pragma once

#include <cstdint>
#include <string>

#include "trace/TraceRecord.h"

namespace vp {

// The line of one event, without its newline (the hobs event's indented HOB lines follow it,
// each after a newline). Used by the text sink, `cpboot-vp diff` and tests.
std::string TextLine(const TraceRecord &r);

// What a call returned, as its ret line shows it: the readiness value of WaitForCoprocessorReady,
// the status name of the others.
std::string RetValue(const TraceRecord &r);
// A fault's text and where it happened: "what (in FN, EIP 0x...)".
std::string FaultBody(const TraceRecord &r);
// The line's time column: "t=" and the time right-aligned in 10 digits, "us" and two spaces.
std::string TimeColumn(uint64_t us);
// The kind column: `label` and at least one space, 6 columns at least.
std::string Label(const char *label);

} // namespace vp
