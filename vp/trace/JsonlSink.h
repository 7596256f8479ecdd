// The trace for programs: one compact JSON object per event and line, written as events happen.
#pragma once

#include <cstdio>
#include <string>

#include "trace/OutBuffer.h"
#include "trace/TraceSink.h"

namespace vp {

// Appends the JSON object of `r` (no newline) to `out`.
void AppendJson(const TraceRecord &r, std::string &out);

class JsonlSink : public TraceSink {
public:
  explicit JsonlSink(std::FILE *out) : out_(out) {}
  void onEvent(const TraceRecord &r) override;
  void onFinish() override { out_.flush(); }

private:
  OutBuffer out_;
  std::string line_;
};

} // namespace vp
