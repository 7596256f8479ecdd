/*
 * Turns the records of a run into a timeline and offers two output formats built on it through the
 * trace-format registry. Records go from onStart and onEvent into a builder, and onFinish takes
 * the result. The Perfetto sink streams parts through an observer during the run, while the VCD
 * sink holds everything until the end. Both write to a C stream that the caller opens and closes.
 */
#include "timeline/TimelineFormats.h"

#include <cstdio>
#include <ostream>
#include <streambuf>

#include "scenario/RegisterMap.h"
#include "timeline/PerfettoWriter.h"
#include "timeline/VcdWriter.h"

namespace vp {

void TimelineSink::onStart(const RunInfo &info) {
  info_ = info;
  // Replaces any earlier builder, so a second start drops the events gathered before it.
  builder_.emplace(info.interruptsEnabled, observer_);
}

void TimelineSink::onEvent(const TraceRecord &r) {
  if (!builder_) {
    // Without onStart, the timeline begins with interrupts taken as off.
    builder_.emplace(false, observer_);
  }
  builder_->add(r);
}

Timeline TimelineSink::timeline() {
  if (!builder_) {
    builder_.emplace(false, observer_);
  }
  return builder_->finish();
}

namespace {

// std::ostream's characters into a C stream (its errors show in ferror()).
class FileBuffer : public std::streambuf {
public:
  explicit FileBuffer(std::FILE *out) : out_(out) {}

protected:
  // No put area is set, so single characters land here one by one; an eof argument carries no
  // character and still has to report success.
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    return std::fputc(c, out_) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    // A short count from fwrite makes the ostream go bad.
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
  // Declared before timeline_, which holds its address, so it is built first and destroyed last.
  PerfettoWriter writer_;
  TimelineSink timeline_;
};

// VCD: the timeline written once the run is over (or has failed).
class VcdSink : public TimelineSink {
public:
  // The base gets no observer, so the builder keeps the full timeline for WriteVcd to sort.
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

// Call before the format names are listed, as Main does, or --format rejects both.
void RegisterTimelineFormats() {
  RegisterTraceFormat({"perfetto",
                       "Chrome trace-event JSON for Perfetto and chrome://tracing: calls, Stalls, "
                       "register accesses, counters of polled registers",
                       MakePerfetto});
  RegisterTraceFormat({"vcd",
                       "Value Change Dump for GTKWave: registers and their access counters, the "
                       "interrupt flag, Stalls, timeouts, the service, the reset",
                       MakeVcd});
}

} // namespace vp
