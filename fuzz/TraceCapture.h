// The two sides of the differential comparison, as sinks: one keeps a run's trace as the tool's
// jsonl format writes it, the other compares another run's events with that text line by line
// as they happen, so that the second trace is never kept and no text is parsed.
#pragma once

#include <cstddef>
#include <string>

#include "trace/TraceSink.h"

namespace cpboot_fuzz {

// Keeps the JSON Lines text of the run (one line per event, as `--format jsonl` writes it) and
// hands every event on to `next` (nullptr: none).
class JsonlText : public vp::TraceSink {
public:
  explicit JsonlText(vp::TraceSink *next = nullptr) : next_(next) {}
  void onEvent(const vp::TraceRecord &r) override;
  const std::string &text() const { return text_; }

private:
  vp::TraceSink *next_;
  std::string text_;
};

// Compares the events of a run, each as its JSON Lines line, with `expected` (a JsonlText's
// text) as they come.
class JsonlCompare : public vp::TraceSink {
public:
  explicit JsonlCompare(const std::string &expected) : expected_(expected) {}
  void onEvent(const vp::TraceRecord &r) override;
  // After the run: "" when every line matched and none is missing, else the first differing
  // line: "line N\n  <mine>:   ...\n  <theirs>: ..." ("(end)" for a trace that ended first).
  std::string difference(const char *mine, const char *theirs) const;

private:
  // The expected line at `at` (without its newline), or false at the end of the text.
  bool expectedLine(size_t at, std::string &out) const;

  const std::string &expected_;
  std::string line_;
  size_t at_ = 0;    // where the next expected line starts
  size_t lines_ = 0; // lines compared
  bool differs_ = false;
  std::string got_; // the first differing line of this run
};

} // namespace cpboot_fuzz
