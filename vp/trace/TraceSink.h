// Where the events of a run go as they happen. The models and the harness hand every event to a
// TraceSink the moment it happens; a sink writes it out (a trace format), counts it, or keeps it
// (tests). Nothing is retained per event unless the sink itself chooses to.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "trace/TraceRecord.h"

namespace vp {

// What the run is, for formats that print a header: set before the first event.
struct RunInfo {
  std::string toolVersion;
  std::string target;      // "native" or "emulated"
  std::string imagePath;   // emulated target only
  std::string imageSha256; // lower-case hex, emulated target only
  std::string scenarioPath;
  bool interruptsEnabled = false; // the processor's interrupt flag as the run starts
};

class TraceSink {
public:
  virtual ~TraceSink() = default;
  // Before the first event.
  virtual void onStart(const RunInfo & /*info*/) {}
  // Every event, in the order things happened. The record and what it points at live for the
  // duration of the call only.
  virtual void onEvent(const TraceRecord &record) = 0;
  // After the last event (end or fault); a format flushes what it buffered.
  virtual void onFinish() {}
};

// Hands each event to several sinks in turn.
class TeeSink : public TraceSink {
public:
  void add(TraceSink &sink) { sinks_.push_back(&sink); }
  void onStart(const RunInfo &info) override {
    for (TraceSink *s : sinks_) {
      s->onStart(info);
    }
  }
  void onEvent(const TraceRecord &record) override {
    for (TraceSink *s : sinks_) {
      s->onEvent(record);
    }
  }
  void onFinish() override {
    for (TraceSink *s : sinks_) {
      s->onFinish();
    }
  }

private:
  std::vector<TraceSink *> sinks_;
};

// Options that a format may use; each ignores those that do not apply to it.
struct FormatOptions {
  bool fold = true;              // text: fold runs of identical poll iterations
  std::vector<std::string> only; // text: show only these kinds (io, mem, pci, pei, ppi, cpu, call)
  std::vector<std::string> regs; // text: show only accesses of these registers
};

// A trace format: makes the sink that writes a run's trace to `out` (which stays open and
// owned by the caller).
struct TraceFormat {
  const char *name;
  const char *description;
  std::unique_ptr<TraceSink> (*make)(std::FILE *out, const FormatOptions &options);
};

// Registers a format under its name (a later registration of the same name replaces it).
void RegisterTraceFormat(const TraceFormat &format);
// The format of that name, or nullptr.
const TraceFormat *FindTraceFormat(const std::string &name);
// Every registered format, in the order registered ("text" and "jsonl" first).
std::vector<TraceFormat> TraceFormats();

} // namespace vp
