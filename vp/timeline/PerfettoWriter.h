// The run as Chrome trace-event JSON, which Perfetto's UI and chrome://tracing load: a track of
// the calls (a slice each, with its arguments and result), a track of the Stalls (a slice each),
// the register accesses as instant events (address, name, width, value and the event's further
// fields), a counter per polled register, and the markers as instant events; time in virtual
// microseconds. Written as a stream while the run goes, each part when the timeline builder
// completes it (a call at its return, a wait's timeout at the end of its call), so that memory
// stays bounded however long the run; the viewers order the events by time themselves.
#pragma once

#include <cstdio>
#include <string>

#include "timeline/Timeline.h"
#include "trace/Trace.h"

namespace vp {

class PerfettoWriter : public TimelineObserver {
public:
  // Writes to `out` (write errors show in ferror(out)).
  explicit PerfettoWriter(std::FILE *out) : out_(out) {}
  // The document's start: the process, named after `title` (the scenario file, say), and its
  // tracks.
  void begin(const std::string &title);
  void onCall(const TimelineCall &call) override;
  void onStall(const TimelineStall &stall) override;
  void onPolled(const TimelineRegister &reg, uint64_t tUs, uint32_t value) override;
  void onAccess(const TimelineAccess &access, const TimelineRegister &reg) override;
  void onMarker(const TimelineMarker &marker) override;
  // The document's end, with the run's end and what was not shown, from the finished timeline.
  void end(const Timeline &timeline, const std::string &title);

private:
  void event(const Json &e);

  std::FILE *out_;
  bool first_ = true;
  std::string line_;
};

} // namespace vp
