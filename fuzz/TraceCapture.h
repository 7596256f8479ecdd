// The two sides of the differential comparison, as sinks: one keeps a run's events, the other
// compares another run's events with them as they happen, so that the second run is never kept.
// Two events are the same when their lines of the tool's jsonl format are: compared field by
// field first, and as those lines where the fields differ (a field that the line leaves out) or
// point at data that lives only during the event (the HOB list, a fault's text).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "trace/TraceSink.h"

namespace cpboot_fuzz {

// Keeps the events of the run and hands each on to `next` (nullptr: none).
class TraceRecording : public vp::TraceSink {
public:
  explicit TraceRecording(vp::TraceSink *next = nullptr) : next_(next) {}
  // Drops the events kept (their storage stays, for the next run) and hands the next ones on
  // to `next`.
  void restart(vp::TraceSink *next) {
    events_.clear();
    next_ = next;
  }
  void onEvent(const vp::TraceRecord &r) override;
  size_t size() const { return events_.size(); }
  // Whether `r` is the same event as the kept one at `i` (< size()).
  bool same(size_t i, const vp::TraceRecord &r, std::string &scratch) const;
  // The JSON Lines line of the kept event at `i` (< size()).
  std::string line(size_t i) const;

private:
  struct Kept {
    explicit Kept(const vp::TraceRecord &r);
    vp::TraceRecord record; // without what it points at but for static names
    std::string line;       // the JSON Lines line, for an event that points at passing data
  };
  vp::TraceSink *next_;
  std::vector<Kept> events_;
};

// Compares the events of a run with those of `expected` as they come.
class TraceCompare : public vp::TraceSink {
public:
  explicit TraceCompare(const TraceRecording &expected) : expected_(expected) {}
  void onEvent(const vp::TraceRecord &r) override;
  // After the run: "" when every event matched and none is missing, else the first differing
  // line: "line N\n  <mine>:   ...\n  <theirs>: ..." ("(end)" for a trace that ended first).
  std::string difference(const char *mine, const char *theirs) const;

private:
  const TraceRecording &expected_;
  std::string scratch_;
  size_t events_ = 0; // events compared
  bool differs_ = false;
  std::string got_; // the first differing line of this run
};

} // namespace cpboot_fuzz
