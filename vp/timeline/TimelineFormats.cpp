#include "timeline/TimelineFormats.h"

#include <stdexcept>

#include "timeline/PerfettoWriter.h"
#include "timeline/Timeline.h"
#include "timeline/VcdWriter.h"

namespace vp {

bool IsTimelineFormat(const std::string &format) {
  return format == "perfetto" || format == "vcd";
}

void WriteTimelineFormat(const std::string &format, const Trace &trace, const std::string &title,
                         bool interruptsAtStart, std::ostream &out) {
  const Timeline timeline = TimelineFromTrace(trace, interruptsAtStart);
  if (format == "perfetto") {
    WritePerfetto(timeline, title, out);
  } else if (format == "vcd") {
    WriteVcd(timeline, out);
  } else {
    throw std::logic_error("not a timeline format: " + format);
  }
}

} // namespace vp
