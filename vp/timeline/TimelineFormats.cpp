#include "timeline/TimelineFormats.h"

#include <cstdio>
#include <ostream>
#include <streambuf>

#include "platform/RegisterMap.h"
#include "timeline/PerfettoWriter.h"
#include "timeline/VcdWriter.h"
#include "trace/JsonlSink.h"

namespace vp {

void TimelineSink::onStart(const RunInfo &info) {
  info_ = info;
  builder_ = TimelineBuilder(info.interruptsEnabled, observer_);
}

void TimelineSink::onEvent(const TraceRecord &r) {
  if (r.kind == EventKind::Ppi && r.fn == TraceFn::Stall) {
    builder_.addStall(r.tUs, r.us); // the most frequent event of a long run, without JSON
    return;
  }
  if ((r.kind == EventKind::Io || r.kind == EventKind::Mem) && !builder_.keepsAccesses()) {
    const int waitDone =
        !r.write && r.reg != nullptr && r.reg->waitDone != nullptr ? r.reg->waitDone(r.value) : -1;
    builder_.addAccessPastBound(r.tUs, r.kind == EventKind::Io, r.addr, r.write, r.value, waitDone);
    return;
  }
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

// std::ostream's characters into a C stream (its errors show in ferror()).
class FileBuffer : public std::streambuf {
public:
  explicit FileBuffer(std::FILE *out) : out_(out) {}

protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    return std::fputc(c, out_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<size_t>(n), out_));
  }

private:
  std::FILE *out_;
};

// Perfetto: written as the run goes (PerfettoWriter), its end once the run is over (or has
// failed: the run up to the fault).
class PerfettoSink : public TraceSink {
public:
  explicit PerfettoSink(std::FILE *out) : writer_(out), timeline_(&writer_) {}
  void onStart(const RunInfo &info) override {
    timeline_.onStart(info);
    writer_.begin(info.scenarioPath);
  }
  void onEvent(const TraceRecord &record) override { timeline_.onEvent(record); }
  void onFinish() override { writer_.end(timeline_.timeline(), timeline_.info().scenarioPath); }

private:
  PerfettoWriter writer_;
  TimelineSink timeline_;
};

// VCD: the timeline written once the run is over (or has failed).
class VcdSink : public TimelineSink {
public:
  explicit VcdSink(std::FILE *out) : out_(out) {}
  void onFinish() override {
    FileBuffer buffer(out_);
    std::ostream s(&buffer);
    WriteVcd(timeline(), s);
    s.flush();
  }

private:
  std::FILE *out_;
};

std::unique_ptr<TraceSink> MakePerfetto(std::FILE *out, const FormatOptions &) {
  return std::make_unique<PerfettoSink>(out);
}

std::unique_ptr<TraceSink> MakeVcd(std::FILE *out, const FormatOptions &) {
  return std::make_unique<VcdSink>(out);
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
