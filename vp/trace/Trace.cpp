/*
 * Stores each event by parsing back the line AppendJson writes.
 */
#include "trace/Trace.h"

#include "trace/JsonlSink.h"

namespace vp {

void Trace::onEvent(const TraceRecord &record) {
  line_.clear();
  AppendJson(record, line_);
  events_.push_back(Json::parse(line_));
}

} // namespace vp
