// A trace kept in memory as one JSON object per event: for tests and tools that inspect a whole
// run. The objects are exactly the lines that the JSON Lines format writes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "trace/TraceSink.h"

namespace vp {

using Json = nlohmann::ordered_json;

class Trace : public TraceSink {
public:
  void onEvent(const TraceRecord &record) override;
  const std::vector<Json> &events() const { return events_; }

private:
  std::vector<Json> events_;
  std::string line_;
};

} // namespace vp
