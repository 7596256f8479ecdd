// The trace formats drawn from a run's timeline rather than written event by event: "perfetto"
// (Chrome trace-event JSON) and "vcd" (Value Change Dump), and the sink that gathers the
// timeline for them and for the plot.
#pragma once

#include <optional>
#include <string>

#include "timeline/Timeline.h"
#include "trace/TraceSink.h"

namespace vp {

// Builds the Timeline of a run from its records as they happen (TimelineBuilder).
class TimelineSink : public TraceSink {
public:
  // With an observer, the builder hands each part of the timeline to it as the run goes and
  // keeps only the summary (TimelineBuilder).
  explicit TimelineSink(TimelineObserver *observer = nullptr) : observer_(observer) {}
  void onStart(const RunInfo &info) override;
  void onEvent(const TraceRecord &record) override;
  const RunInfo &info() const { return info_; }
  // The timeline of the events so far (call once, after the last event).
  Timeline timeline();

private:
  TimelineObserver *observer_;
  RunInfo info_;
  std::optional<TimelineBuilder> builder_; // made by onStart
};

// Adds "perfetto" and "vcd" to the trace formats (RegisterTraceFormat).
void RegisterTimelineFormats();

} // namespace vp
