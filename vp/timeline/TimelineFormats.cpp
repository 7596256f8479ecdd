#include "timeline/TimelineFormats.h"

#include <cstdio>
#include <sstream>

#include "timeline/PerfettoWriter.h"
#include "timeline/VcdWriter.h"
#include "trace/JsonlSink.h"
#include "trace/RegisterMap.h"

namespace vp {

void TimelineSink::onStart(const RunInfo &info) {
  info_ = info;
  builder_ = TimelineBuilder(info.interruptsEnabled);
}

void TimelineSink::onEvent(const TraceRecord &r) {
  line_.clear();
  AppendJson(r, line_);
  Json e = Json::parse(line_, nullptr, false);
  if ((r.kind == EventKind::Io || r.kind == EventKind::Mem) && r.reg != nullptr) {
    const std::string fields = DecodeRegister(*r.reg, r.value);
    if (!fields.empty()) {
      e["fields"] = fields;
    }
    if (!r.write && r.reg->waitDone != nullptr) {
      e["wait_done"] = r.reg->waitDone(r.value);
    }
  }
  builder_.add(e);
}

namespace {

// Writes the timeline once the run is over (or has failed: the timeline up to the fault).
class TimelineFileSink : public TimelineSink {
public:
  enum class Kind { Perfetto, Vcd };
  TimelineFileSink(std::FILE *out, Kind kind) : out_(out), kind_(kind) {}
  void onFinish() override {
    const Timeline t = timeline();
    std::ostringstream s;
    if (kind_ == Kind::Perfetto) {
      WritePerfetto(t, info().scenarioPath, s);
    } else {
      WriteVcd(t, s);
    }
    const std::string text = s.str();
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
  }

private:
  std::FILE *out_;
  Kind kind_;
};

std::unique_ptr<TraceSink> MakePerfetto(std::FILE *out, const FormatOptions &) {
  return std::make_unique<TimelineFileSink>(out, TimelineFileSink::Kind::Perfetto);
}

std::unique_ptr<TraceSink> MakeVcd(std::FILE *out, const FormatOptions &) {
  return std::make_unique<TimelineFileSink>(out, TimelineFileSink::Kind::Vcd);
}

} // namespace

void RegisterTimelineFormats() {
  RegisterTraceFormat({"perfetto",
                       "Chrome trace-event JSON for Perfetto and chrome://tracing: calls, Stalls, "
                       "register accesses, counters of polled registers",
                       MakePerfetto});
  RegisterTraceFormat({"vcd",
                       "Value Change Dump for GTKWave: registers, the interrupt flag, the service, "
                       "the reset",
                       MakeVcd});
}

} // namespace vp
